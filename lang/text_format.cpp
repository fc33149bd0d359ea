/*
 * Substitutes the given strings into a format in one left-to-right pass. For example, "%d of %s
 * (100%%)" with "3" and "5" gives "3 of 5 (100%)". Each argument is inserted as given, whether %s
 * or %d names it.
 */
#include "lang/text_format.h"

namespace qvr::lang {

std::u16string formatText(std::u16string_view format, std::initializer_list<std::u16string_view> arguments)
{
    std::u16string out;
    out.reserve(format.size());
    auto next = arguments.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        const char16_t c = format[i];
        if (c != u'%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        const char16_t spec = format[i + 1];
        if (spec == u'%') {
            out += u'%';
            ++i;
        } else if ((spec == u's' || spec == u'd') && next != arguments.end()) {
            out += *next++;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace qvr::lang
