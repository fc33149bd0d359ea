// Language texts used as formats. A translated text decides where the arguments go, never how many
// are read: only "%s" and "%d" take the next of the arguments the caller gives, "%%" is a percent
// sign, and every other "%" (or a "%s" past the last argument) stays as it is.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qvr::lang {

std::u16string formatText(std::u16string_view format, std::initializer_list<std::u16string_view> arguments);

} // namespace qvr::lang
