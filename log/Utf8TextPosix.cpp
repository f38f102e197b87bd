#include "Utf8Text.h"

#include <iconv.h>

namespace {
// One converter per thread: a converter keeps state between calls.
struct TConverter {
    iconv_t Handle = iconv_open("UTF-8", "CP1251");
    ~TConverter() {
        if (Handle != reinterpret_cast<iconv_t>(-1))
            iconv_close(Handle);
    }
};
} // namespace

std::string Utf8FromCp1251(const std::string &AText) {
    thread_local TConverter converter;
    if (converter.Handle == reinterpret_cast<iconv_t>(-1))
        return AText;
    std::string out(AText.size() * 3, '\0');
    char *in = const_cast<char *>(AText.data());
    std::size_t inLeft = AText.size();
    char *next = &out[0];
    std::size_t outLeft = out.size();
    while (inLeft > 0 && iconv(converter.Handle, &in, &inLeft, &next, &outLeft) == static_cast<std::size_t>(-1)) {
        // 0x98 has no character; show it as a question mark and go on.
        ++in;
        --inLeft;
        if (outLeft > 0) {
            *next++ = '?';
            --outLeft;
        }
    }
    out.resize(out.size() - outLeft);
    return out;
}
