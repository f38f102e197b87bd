// Draws the program icon, a tunnel portal with a light at its end, and writes it as a Windows icon file with 48x48,
// 32x32 and 16x16 images at 24 bits per pixel. The light is green in the program's icon; the tray's pictures of the
// tunnel's state draw the same portal with the light off, green, amber or red. Runs on the build machine.
//   icon-generator OUTPUT.ico [green|off|amber|red]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

struct Colour {
    double r, g, b;
};

const Colour Sky{34, 49, 63};
const Colour Stone{196, 190, 176};
const Colour StoneShade{120, 114, 104};
const Colour Darkness{8, 8, 8};
const Colour Road{88, 88, 92};

struct NamedLight {
    const char *name;
    Colour colour;
};
const NamedLight Lights[] = {
    {"green", {0, 255, 0}},
    {"off", {70, 76, 70}}, // an unlit lamp: dark glass, still set off from the tunnel's darkness
    {"amber", {255, 176, 0}},
    {"red", {240, 32, 32}},
};

// The shapes are laid out on the unit square, y growing downwards.
bool InRoundedSquare(double x, double y) {
    const double r = 0.2;
    double dx = std::fmax(std::fmax(r - x, x - (1 - r)), 0.0);
    double dy = std::fmax(std::fmax(r - y, y - (1 - r)), 0.0);
    return x >= 0 && x <= 1 && y >= 0 && y <= 1 && dx * dx + dy * dy <= r * r;
}

// A portal: a half disc of the given radius over a rectangle that reaches down to the ground line.
bool InArch(double x, double y, double radius) {
    const double centreY = 0.5, ground = 0.9;
    if (y > ground)
        return false;
    if (y >= centreY)
        return std::fabs(x - 0.5) <= radius;
    return std::hypot(x - 0.5, y - centreY) <= radius;
}

struct Lamp {
    Colour colour;
    double radius;
};

Colour ColourAt(double x, double y, const Lamp &lamp) {
    if (std::hypot(x - 0.5, y - 0.6) <= lamp.radius)
        return lamp.colour;
    if (InArch(x, y, 0.25)) {
        // The road narrows from the portal's full width at the ground towards the light.
        double t = (y - 0.6) / 0.3;
        if (t > 0 && std::fabs(x - 0.5) <= 0.04 + 0.2 * t)
            return Road;
        return Darkness;
    }
    if (InArch(x, y, 0.42))
        return std::hypot(x - 0.5, y - 0.5) <= 0.45 && y < 0.56 ? Stone : StoneShade;
    return Sky;
}

struct Image {
    int size;
    std::vector<uint8_t> bgr;     // bottom-up rows padded to 4 bytes
    std::vector<uint8_t> andMask; // bottom-up 1-bit rows padded to 4 bytes; set bits are transparent
};

int RowBytes(int bits) {
    return (bits + 31) / 32 * 4;
}

Image Render(int size, const Lamp &lamp) {
    Image image{size, std::vector<uint8_t>(RowBytes(size * 24) * size), std::vector<uint8_t>(RowBytes(size) * size)};
    const int samples = 4;
    for (int py = 0; py < size; ++py) {
        int row = size - 1 - py;
        for (int px = 0; px < size; ++px) {
            Colour sum{0, 0, 0};
            int inside = 0;
            for (int sy = 0; sy < samples; ++sy)
                for (int sx = 0; sx < samples; ++sx) {
                    double x = (px + (sx + 0.5) / samples) / size;
                    double y = (py + (sy + 0.5) / samples) / size;
                    if (!InRoundedSquare(x, y))
                        continue;
                    Colour c = ColourAt(x, y, lamp);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                    ++inside;
                }
            uint8_t *pixel = &image.bgr[row * RowBytes(size * 24) + px * 3];
            if (inside * 2 < samples * samples) {
                image.andMask[row * RowBytes(size) + px / 8] |= 0x80 >> (px % 8);
                continue;
            }
            pixel[0] = static_cast<uint8_t>(std::lround(sum.b / inside));
            pixel[1] = static_cast<uint8_t>(std::lround(sum.g / inside));
            pixel[2] = static_cast<uint8_t>(std::lround(sum.r / inside));
        }
    }
    return image;
}

void Put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}

void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

std::vector<uint8_t> IconFile(const std::vector<Image> &images) {
    const uint32_t headerSize = 40;
    std::vector<uint8_t> out;
    Put16(out, 0);
    Put16(out, 1); // an icon, not a cursor
    Put16(out, static_cast<uint32_t>(images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (const Image &image : images) {
        uint32_t bytes = headerSize + static_cast<uint32_t>(image.bgr.size() + image.andMask.size());
        out.push_back(static_cast<uint8_t>(image.size));
        out.push_back(static_cast<uint8_t>(image.size));
        out.push_back(0); // no palette
        out.push_back(0);
        Put16(out, 1);  // planes
        Put16(out, 24); // bits per pixel
        Put32(out, bytes);
        Put32(out, offset);
        offset += bytes;
    }
    for (const Image &image : images) {
        Put32(out, headerSize);
        Put32(out, image.size);
        Put32(out, image.size * 2); // colour rows and mask rows together
        Put16(out, 1);
        Put16(out, 24);
        Put32(out, 0); // uncompressed
        Put32(out, static_cast<uint32_t>(image.bgr.size() + image.andMask.size()));
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, 0);
        Put32(out, 0);
        out.insert(out.end(), image.bgr.begin(), image.bgr.end());
        out.insert(out.end(), image.andMask.begin(), image.andMask.end());
    }
    return out;
}

} // namespace

int main(int argc, char **argv) {
    const NamedLight *light = argc == 2 ? &Lights[0] : nullptr;
    for (const NamedLight &named : Lights)
        if (argc == 3 && std::strcmp(argv[2], named.name) == 0)
            light = &named;
    if (!light) {
        std::fprintf(stderr, "usage: %s OUTPUT.ico [green|off|amber|red]\n", argv[0]);
        return 2;
    }
    // The state pictures show at 16 pixels in the tray, where the program icon's lamp would be three pixels wide.
    const Lamp lamp{light->colour, argc == 3 ? 0.17 : 0.1};
    std::vector<uint8_t> data = IconFile({Render(48, lamp), Render(32, lamp), Render(16, lamp)});
    std::FILE *file = std::fopen(argv[1], "wb");
    if (!file || std::fwrite(data.data(), 1, data.size(), file) != data.size() || std::fclose(file) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
