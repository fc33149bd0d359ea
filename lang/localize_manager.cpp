/*
 * Opens the language file into the table, which empties it, before checking the section name; only
 * then is that section loaded.
 */
#include "lang/localize_manager.h"

namespace qvr::lang {

bool CLocalizeManager::LoadTexts(std::string_view section, CLangResMgr &table)
{
    if (!table.OpenLanguageFile(folder_, language_, fallback_))
        return false;
    if (section.empty())
        return false;
    table.LoadSection(section);
    return true;
}

} // namespace qvr::lang
