/*
 * Fills and reads the fixed-size settings record: zero-filling it, adding flag values into a font
 * style code, copying texts into NUL-terminated arrays only when they fit, and picking the
 * selected publications out of the four-lines-per-publication text.
 */
#include "core/publish/DocumentSettings.h"

#include "common/Text.h"

#include <cstring>

namespace core {

void ZeroFill(DocumentSettings& record)
{
    std::memset(&record, 0, sizeof record);
}

std::int32_t FontStyleCode(bool bold, bool italic, bool underline, bool strikeOut)
{
    return (bold ? kFontBold : 0) + (italic ? kFontItalic : 0) + (underline ? kFontUnderline : 0) +
           (strikeOut ? kFontStrikeOut : 0);
}

bool SetWideField(char16_t* field, std::size_t capacity, std::u16string_view text)
{
    // A text of exactly `capacity` units is refused as well, since one unit must stay for the
    // terminator: with 260 units, the longest text accepted has 259.
    if (text.size() >= capacity)
        return false;
    // Zeroing the whole array first means no part of an earlier, longer text is left after the new
    // terminator.
    std::memset(field, 0, capacity * sizeof(char16_t));
    std::memcpy(field, text.data(), text.size() * sizeof(char16_t));
    return true;
}

bool SetNarrowField(char* field, std::size_t capacity, std::string_view text)
{
    if (text.size() >= capacity)
        return false;
    std::memset(field, 0, capacity);
    std::memcpy(field, text.data(), text.size());
    return true;
}

std::string SelectedPublicationIds(std::string_view publicationsText)
{
    const std::vector<std::string> lines = common::SplitLines(publicationsText);
    std::string ids;
    // The test `i + 3 < size` stops at the last complete group, so trailing lines short of a group
    // of four are ignored.
    for (std::size_t i = 0; i + 3 < lines.size(); i += 4) {
        if (lines[i + 3] == "1") {
            ids += lines[i + 2];
            ids += ',';
        }
    }
    if (!ids.empty())
        ids.pop_back();
    return ids;
}

std::int64_t PublicationNumber(std::string_view publicationsText)
{
    return common::Atol(SelectedPublicationIds(publicationsText));
}

}  // namespace core
