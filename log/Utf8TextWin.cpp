/*
 * Converts by way of UTF-16, since Windows code page calls translate only to or from wide text.
 * Empty input returns early because MultiByteToWideChar fails on a zero length.
 */
#include "Utf8Text.h"

#include <windows.h>

std::string Utf8FromCp1251(const std::string &AText) {
    if (AText.empty())
        return AText;
    std::wstring wide(AText.size(), L'\0');
    int length = MultiByteToWideChar(1251, 0, AText.data(), static_cast<int>(AText.size()), &wide[0],
                                     static_cast<int>(wide.size()));
    // Three bytes per UTF-16 unit suffice: 0x88, the euro sign, becomes E2 82 AC.
    std::string text(static_cast<std::size_t>(length) * 3, '\0');
    length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, &text[0], static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    return text;
}
