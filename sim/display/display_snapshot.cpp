/*
 * Builds a JSON snapshot of the whole display model with picojson: identity options, memory
 * switches, stored pictures and memory use, slideshow settings, the frame picture, screen text and
 * colours, placements, files, any running transfer, and the counters and error texts. Texts sent
 * by the host pass through latin1ToUtf8, and absent optional items become JSON null.
 */
#include "sim/display/display_model.h"

#include <picojson.h>

#include <cstdio>

namespace qvr::sim {
namespace {

/* The display's texts are 8-bit: every byte is taken as a Latin-1 character, so the JSON text is
 * UTF-8 whatever the host sent. */
std::string latin1ToUtf8(std::string_view text)
{
    std::string utf8;
    utf8.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<std::uint8_t>(ch);
        if (c < 0x80) {
            utf8 += ch;
        } else {
            // Bytes 0x80..0xFF become two UTF-8 bytes, the lead carrying the top two bits and the
            // trail the low six; 0xE9 gives C3 A9.
            utf8 += char(0xC0 | c >> 6);
            utf8 += char(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

picojson::value text(std::string_view s) { return picojson::value(latin1ToUtf8(s)); }

// JSON numbers are doubles, so counts are exact only up to 2^53.
picojson::value number(std::uint64_t n) { return picojson::value(static_cast<double>(n)); }

template <typename T>
picojson::value optionalNumber(const std::optional<T> &n)
{
    // An empty optional becomes JSON null, a present one its number.
    return n ? number(*n) : picojson::value();
}

picojson::value colour(const std::array<std::uint8_t, 3> &rgb)
{
    char hex[8];
    // Gives "#RRGGBB" in upper-case hex; seven characters and the terminator fill the eight-byte
    // buffer.
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return picojson::value(hex);
}

picojson::value pictureJson(const StoredPicture &picture)
{
    picojson::object json;
    json["size"] = number(picture.png->size());
    json["width"] = number(picture.width);
    json["height"] = number(picture.height);
    json["sha256"] = picojson::value(picture.sha256);
    return picojson::value(json);
}

} // namespace

std::string DisplayModel::snapshotJson() const
{
    picojson::object json;
    json["model"] = text(options_.model);
    json["firmware"] = text(options_.firmware);
    json["serial"] = text(options_.serial);
    json["language"] = text(options_.language);
    json["user_setting_mode"] = picojson::value(userSettingMode_);
    json["restarting"] = picojson::value(restarting());

    picojson::object switches;
    for (const auto &[number, bits] : switches_)
        switches[std::to_string(number)] = picojson::value(memorySwitchText(bits));
    json["memory_switches"] = picojson::value(switches);

    picojson::object images;
    picojson::array slideshowImages;
    for (const auto &[key, picture] : pictures_.pictures()) {
        // Every stored picture, the frame included, appears under its key text converted to UTF-8,
        // so a hex form such as "01 41" is a name too.
        images[latin1ToUtf8(keyText(key))] = pictureJson(picture);
        // Two-digit keys are the slideshow images; the map's byte order lists them ascending, for
        // example 01 before 10.
        if (isDigitKey(key))
            slideshowImages.push_back(text(keyText(key)));
    }
    json["images"] = picojson::value(images);
    json["memory_used"] = number(pictures_.used());
    json["memory_limit"] = number(pictures_.limit());

    picojson::object slideshow;
    slideshow["running"] = picojson::value(slideshowRunning_);
    slideshow["interval"] = number(slideshowInterval_);
    slideshow["images"] = picojson::value(slideshowImages);
    slideshow["k1"] = number(slideshowK1_);
    slideshow["k2"] = picojson::value(picojson::array{number(slideshowK2_[0]), number(slideshowK2_[1])});
    slideshow["k5"] = picojson::value(slideshowK5_);
    json["slideshow"] = picojson::value(slideshow);

    const StoredPicture *frame = pictures_.find(kFrameKey);
    // Null when nothing is stored under kFrameKey.
    json["frame"] = frame ? pictureJson(*frame) : picojson::value();

    std::string screenText;
    for (const std::string &line : text_.lines())
        screenText += (screenText.empty() ? "" : "\n") + line;
    json["text"] = text(screenText);
    json["preview"] = previewKey_ ? text(keyText(*previewKey_)) : picojson::value();
    json["settings_page"] = optionalNumber(settingsPage_);
    json["text_colour"] = colour(textColour_);
    picojson::object backgrounds;
    for (const auto &[n, rgb] : backgroundColours_)
        backgrounds[std::to_string(n)] = colour(rgb);
    json["background_colours"] = picojson::value(backgrounds);
    picojson::object controls;
    controls["m1"] = number(controlM1_);
    controls["m2"] = number(controlM2_);
    controls["m3"] = picojson::value(controlM3_);
    json["controls"] = picojson::value(controls);
    picojson::array placements;
    for (const Placement &p : placements_) {
        picojson::object placement;
        placement["key"] = text(keyText(p.key));
        placement["a"] = number(p.a);
        placement["b"] = number(p.b);
        placement["c"] = number(p.c);
        placement["d"] = number(p.d);
        placement["e"] = number(p.e);
        placements.push_back(picojson::value(placement));
    }
    json["placements"] = picojson::value(placements);
    json["cleared_area"] = optionalNumber(clearedArea_);
    json["self_tests"] = number(selfTests_);

    // The user-data entry is dereferenced without a check, so its data pointer must be set.
    json["userdata_size"] = number(files_.userData().data->size());
    json["userdata_sha256"] = picojson::value(files_.userData().sha256);
    picojson::object files;
    for (const auto &[path, file] : files_.otherFiles()) {
        picojson::object entry;
        entry["size"] = number(file.data->size());
        entry["sha256"] = picojson::value(file.sha256);
        // File paths go through the same Latin-1 conversion as the texts.
        files[latin1ToUtf8(path)] = picojson::value(entry);
    }
    json["files"] = picojson::value(files);
    // Without a running transfer the key is still written, as null.
    if (const auto &reading = files_.transfer()) {
        picojson::object transfer;
        transfer["size"] = number(reading->data->size());
        transfer["sent"] = number(reading->sent);
        transfer["blocks"] = number(reading->blocks);
        json["transfer"] = picojson::value(transfer);
    } else {
        json["transfer"] = picojson::value();
    }

    json["restarts"] = number(restarts_);
    json["commands"] = number(commands_);
    json["unrecognised"] = number(unrecognised_);
    json["error_count"] = number(errorCount_);
    picojson::array errors;
    for (const std::string &words : errors_)
        errors.push_back(text(words));
    json["errors"] = picojson::value(errors);
    return picojson::value(json).serialize();
}

} // namespace qvr::sim
