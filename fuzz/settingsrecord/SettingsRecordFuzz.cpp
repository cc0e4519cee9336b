// Any bytes as the settings file's "Settings" section, read into the pages'
// values and the template record (settings::ReadSection) and written back
// (settings::WriteSection) as the main window's save writes it.
//
// Properties: a section written from what was read is a fixed point: reading
// it and writing again gives the same file, and the same template record and
// page values; every value form survives (day numbers, colours and
// transparent backgrounds, font styles, "<br>" texts, hexadecimal integers,
// custom-placement offsets); the offsets and day numbers of the input read
// back through their own text forms.

#include "FuzzSupport.h"

#include "core/publish/DocumentSettings.h"
#include "platform/Ini.h"
#include "core/settings/SettingsRecord.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

using fuzzsupport::Check;

namespace {

struct Read {
    settings::SettingsPage page;
    core::DocumentSettings record{};
};

Read ReadFile(const std::string& path)
{
    Read read;
    std::memset(&read.record, 0, sizeof read.record);
    settings::ReadSection(platform::IniFile(path), read.page, read.record);
    return read;
}

std::string Write(const std::string& path, const Read& read)
{
    platform::IniFile file(path);
    std::string error;
    Check(settings::WriteSection(file, read.page, &read.record, error), "a section is written to a new file");
    return fuzzsupport::ReadFile(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string folder = fuzzsupport::ScratchFolder("settingsrecord");
    static fuzzsupport::SilentBoxes boxes;
    platform::InstallMessageBoxes(&boxes);
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string input = folder + "input.ini";
    const std::string first = folder + "first.ini";
    const std::string second = folder + "second.ini";
    fuzzsupport::WriteFile(input, bytes);
    ::unlink(first.c_str());
    ::unlink(second.c_str());

    const Read fromInput = ReadFile(input);
    const std::string written = Write(first, fromInput);
    const Read fromWritten = ReadFile(first);
    const std::string again = Write(second, fromWritten);
    Check(again == written, "a written section read and written again is the same file");
    const Read fromAgain = ReadFile(second);
    Check(std::memcmp(&fromAgain.record, &fromWritten.record, sizeof fromWritten.record) == 0,
          "a written section reads into the same template record");

    // The value forms on their own.
    const std::int32_t offset = size >= 4 ? static_cast<std::int32_t>(data[0] | data[1] << 8 | data[2] << 16 |
                                                                      static_cast<std::uint32_t>(data[3]) << 24)
                                          : 0;
    Check(settings::ParseOffset(settings::OffsetText(offset)) == offset, "an offset reads back");
    const double day = settings::ParseDayNumber(bytes);
    const std::string dayText = settings::DayNumberText(day);
    Check(settings::DayNumberText(settings::ParseDayNumber(dayText)) == dayText, "a day number's text reads back");
    Check(settings::FromStoredLines(settings::ToStoredLines("a\r\nb")) == "a\r\nb", "line breaks read back");
    return 0;
}
