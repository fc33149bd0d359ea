/*
 * Builds the identified model's memory switch rows from the English section of the program
 * folder's language file. It also wraps those rows as the data source of a backup's settings
 * block.
 */
#include "cli/switch_rows.h"

#include "app/engine/result_codes.h"
#include "lang/lang_res_mgr.h"
#include "platform/folders.h"

namespace qvr::cli {

namespace {

constexpr std::uint32_t kEnglish = 0x0409;

} // namespace

bool buildSwitchRows(shell::IModelInfo &model, pages::CMemorySwitchRows &rows)
{
    if (!pages::modelSupportsMemorySwitches(model))
        return false;
    lang::CLangResMgr texts;
    if (!texts.OpenLanguageFile(platform::programDir() / "LANG", kEnglish, kEnglish) ||
        !texts.LoadSection(pages::kMemorySwitchSection))
        return false;
    rows.Build(model, texts);
    // A model that passes the support check but yields no rows still counts as having none.
    return rows.RowCount() > 0;
}

std::vector<archive::BackupDataSource> switchBackupSources(shell::IModelInfo &model, app::IQVREngine &engine,
                                                           pages::CMemorySwitchRows &rows)
{
    if (!buildSwitchRows(model, rows))
        return {};
    archive::BackupDataSource source;
    // The lambdas hold rows and engine by reference, so both must outlive every use of the
    // returned source.
    source.querySize = [&rows, &engine](std::uint32_t &size) { return rows.ReadBackupData(engine, size); };
    source.fill = [&rows](std::span<std::uint8_t> out) {
        return rows.CopyBackupData(out.data(), static_cast<std::uint32_t>(out.size()));
    };
    return {source};
}

} // namespace qvr::cli
