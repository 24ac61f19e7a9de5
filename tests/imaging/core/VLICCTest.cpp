// ICC profiles: texts, cached transforms, pixel layouts and bitmap conversion, checked against
// the Debian icc-profiles-free profiles with LittleCMS's transicc and exiftool.
#include "imaging/core/VLICC.h"

#include "FuzzBuffers.h"
#include "TempFolder.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/core/IccProfiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <sstream>

namespace {

using enum TVLPixelFormat;

// Folder where the icc-profiles-free package puts its profiles; the trailing slash matters because
// profile names are appended to it directly.
const std::string ProfileFolder = "/usr/share/color/icc/";

// Reads the whole file in binary mode so profile bytes arrive unaltered; a file that cannot be
// opened gives an empty vector, not an error.
std::vector<uint8_t> ReadFileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Returns IsValid so callers can ASSERT that a profile loaded; the byte count is narrowed to the
// int32_t length LoadFromBuffer takes.
bool LoadProfile(TVLICC& Profile, const std::string& Name) {
    const auto bytes = ReadFileBytes(ProfileFolder + Name);
    Profile.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return Profile.IsValid();
}

// Each named file is looked for in ProfileFolder in turn, and the first missing one reports a skip
// naming the file and the package that supplies it.
#define REQUIRE_PROFILES(...)                                                                      \
    for (const char* name : {__VA_ARGS__})                                                         \
        if (!std::filesystem::exists(ProfileFolder + name))                                        \
            SV_SKIP_WITHOUT_REFERENCE(ProfileFolder << name                                        \
                                                    << " missing (package icc-profiles-free)");

// A multi-localised tag of (language, country, UTF-16 text) records.
std::vector<uint8_t> MlucTag(const std::vector<std::pair<std::string, std::u16string>>& Records) {
    // Layout built: signature "mluc", four zero bytes, record count, record size 12, then one
    // 12-byte record per text (four-character locale, byte length, offset from the tag start),
    // then the texts.
    std::vector<uint8_t> t;
    PutText(t, "mluc");
    PutBE32(t, 0);
    PutBE32(t, static_cast<uint32_t>(Records.size()));
    PutBE32(t, 12);
    // Texts start after the 16 header bytes and all records; for the two description records the
    // French text sits at 16 + 24 = 40 and, being 11 characters or 22 bytes, puts the English one
    // at 62.
    size_t offset = 16 + 12 * Records.size();
    for (const auto& [locale, text] : Records) {
        PutText(t, locale);
        PutBE32(t, static_cast<uint32_t>(text.size() * 2));
        PutBE32(t, static_cast<uint32_t>(offset));
        offset += text.size() * 2;
    }
    // Texts follow in record order as big-endian UTF-16 units, so each offset computed above lands
    // on its own text.
    for (const auto& record : Records)
        for (char16_t c : record.second)
            PutBE16(t, c);
    return t;
}

// Test colours in blue, green, red order.
std::vector<uint8_t> SampleBGR() {
    // Eleven pixels: black, white, red, green, blue, middle grey, then five mixed colours; later
    // tests rely on pixel 1 being white, pixels 2 and 3 red and green, and pixels 0, 1 and 5
    // neutral.
    std::vector<uint8_t> pixels = {0,   0,   0,  255, 255, 255, 0,   0,   255, 0,  255,
                                   0,   255, 0,  0,   128, 128, 128, 30,  200, 10, 200,
                                   100, 50,  12, 34,  56,  250, 240, 230, 77,  5,  190};
    return pixels;
}

// transicc's numbers for Input (one colour per line), with the intent and precision the
// library uses.
std::vector<std::vector<double>> Transicc(const ScratchFolder& Scratch, const std::string& From,
                                          const std::string& To,
                                          const std::vector<std::vector<double>>& Input) {
    // transicc reads colours from standard input, one per line, channels separated by spaces.
    std::ostringstream text;
    for (const auto& colour : Input) {
        for (double v : colour)
            text << v << ' ';
        text << '\n';
    }
    const std::string in = text.str();
    Scratch.Write("transicc-in.txt", {in.begin(), in.end()});
    std::string output;
    // Profile paths are single-quoted so spaces survive the shell and the built-in name "*sRGB" is
    // not expanded as a glob; -t0 asks for intent 0, the intent the tests pass to TransformPixels.
    EXPECT_TRUE(Scratch.Run("transicc -n -t0 -c2 -i '" + From + "' -o '" + To + "' < " +
                                Scratch.File("transicc-in.txt"),
                            output));
    std::vector<std::vector<double>> result;
    std::istringstream lines(output);
    std::string line;
    // Every number on a line becomes one channel and lines without numbers are dropped, so callers
    // compare the result count with the colour count before indexing.
    while (std::getline(lines, line)) {
        std::istringstream values(line);
        std::vector<double> colour;
        double v;
        while (values >> v)
            colour.push_back(v);
        if (!colour.empty()) result.push_back(colour);
    }
    return result;
}

// Turns BGR byte triples into red, green, blue values, the order transicc expects for an RGB
// profile: the blue-first bytes 0, 0, 255 become {255, 0, 0}; a trailing partial triple is
// ignored.
std::vector<std::vector<double>> RGBColours(const std::vector<uint8_t>& BGR) {
    std::vector<std::vector<double>> colours;
    for (size_t i = 0; i + 2 < BGR.size(); i += 3)
        colours.push_back({double(BGR[i + 2]), double(BGR[i + 1]), double(BGR[i])});
    return colours;
}

#define REQUIRE_TRANSICC()                                                                         \
    if (!ToolExists("transicc")) SV_SKIP_WITHOUT_REFERENCE("transicc (liblcms2-utils) missing")

} // namespace

TEST(VLICCTexts, DebianProfilesReadAsExiftoolReadsThem) {
    REQUIRE_PROFILES("sRGB.icc", "Gray.icc", "LCMSLABI.ICM", "compatibleWithAdobeRGB1998.icc");
    if (!ToolExists("exiftool"))
        SV_SKIP_WITHOUT_REFERENCE("exiftool (libimage-exiftool-perl) missing");
    ScratchFolder scratch;
    for (const char* name :
         {"sRGB.icc", "Gray.icc", "LCMSLABI.ICM", "compatibleWithAdobeRGB1998.icc"}) {
        SCOPED_TRACE(name);
        TVLICC profile;
        EXPECT_TRUE(LoadProfile(profile, name));
        std::string desc, cprt;
        ASSERT_TRUE(scratch.Run("exiftool -b -ProfileDescription " + ProfileFolder + name, desc));
        ASSERT_TRUE(scratch.Run("exiftool -b -ProfileCopyright " + ProfileFolder + name, cprt));
        EXPECT_EQ(profile.GetDescText(), desc);
        EXPECT_EQ(profile.GetCprtText(), cprt);
        // Keeps the test from passing when both sides agree on an empty description.
        EXPECT_FALSE(profile.GetDescText().empty());
    }
}

TEST(VLICCTexts, VersionFourLocalisedTexts) {
    const auto bytes =
        BuildProfile(0x04300000, "mntr", "RGB ", "XYZ ",
                     {{"desc", MlucTag({{"frFR", u"Profil d\u00e9mo"}, {"enUS", u"Demo profile"}})},
                      {"cprt", MlucTag({{"deDE", u"\u00a9 K\u0151nig"}})}});
    TVLICC profile;
    profile.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(profile.GetDescText(), "Demo profile");
    EXPECT_EQ(profile.GetCprtText(), "\xA9 K?nig");
}

TEST(VLICCTexts, DamagedTagTablesStayInsideTheProfile) {
    // cprt is the first entry of the tag table and desc the second, as given to BuildProfile; the
    // damage cases address them by offset.
    const auto good = BuildProfile(0x02100000, "mntr", "RGB ", "XYZ ",
                                   {{"cprt", TextTag("Free")}, {"desc", DescTag("Name")}});
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* cprt;
        const char* desc;
    };
    // Writes v most significant byte first, the byte order of ICC fields.
    auto setBE32 = [](std::vector<uint8_t>& p, size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    };
    // The tag count sits at byte 128, right after the 128-byte header, and 12-byte entries
    // (signature, offset, size) start at 132, so 132 + 12 + 8 is the size field of the second
    // entry.
    const std::vector<Case> cases = {
        {"intact", [](std::vector<uint8_t>&) {}, "Free", "Name"},
        {"second tag reaches past the end",
         [&](std::vector<uint8_t>& p) {
             // A size equal to the whole profile length puts the tag's end past the profile's end,
             // so only desc is lost.
             setBE32(p, 132 + 12 + 8, static_cast<uint32_t>(p.size()));
         },
         "Free", ""},
        {"offset plus size wraps",
         [&](std::vector<uint8_t>& p) { setBE32(p, 132 + 12 + 8, 0xFFFFFFF0); }, "Free", ""},
        {"tag count beyond the table", [&](std::vector<uint8_t>& p) { setBE32(p, 128, 900); },
         "Free", "Name"},
        {"tag count above 1000", [&](std::vector<uint8_t>& p) { setBE32(p, 128, 1001); }, "", ""},
        {"only the header", [](std::vector<uint8_t>& p) { p.resize(128); }, "", ""},
    };
    // A size of 0xFFFFFFF0 makes offset plus size wrap in 32 bits and must still be refused; a
    // count of 900 claims more entries than the bytes hold yet both real tags read; a count of
    // 1001, or a profile cut to its header, loses every tag.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case damages a fresh copy, so no case inherits another's damage.
        auto bytes = good;
        c.damage(bytes);
        TVLICC profile;
        profile.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
        EXPECT_EQ(profile.GetCprtText(), c.cprt);
        EXPECT_EQ(profile.GetDescText(), c.desc);
    }
    // A description without its terminator at the very end of the profile.
    auto desc = DescTag("Name");
    // Drops the tag's last byte, its terminator; the reader must stop at the profile's end and
    // still give "Name".
    desc.pop_back();
    const auto unterminated = BuildProfile(0x02100000, "mntr", "RGB ", "XYZ ", {{"desc", desc}});
    ASSERT_EQ(unterminated.size() % 4, 0u);
    TVLICC profile;
    profile.LoadFromBuffer(unterminated.data(), static_cast<int32_t>(unterminated.size()));
    EXPECT_EQ(profile.GetDescText(), "Name");
}

TEST(VLICCTransform, SRGBToSRGBIsTheIdentity) {
    // Seeded random bytes give the same 4096 pixels on every run; the first 11 are then
    // overwritten with the sample colours.
    std::vector<uint8_t> input(3 * 4096);
    std::mt19937 random(7);
    for (auto& b : input)
        b = static_cast<uint8_t>(random());
    const auto sample = SampleBGR();
    std::copy(sample.begin(), sample.end(), input.begin());
    const int32_t count = static_cast<int32_t>(input.size() / 3);
    // The built-in sRGB on both sides is always tried; pairs using the installed sRGB.icc are
    // added only when the file exists.
    std::vector<std::pair<std::string, std::string>> pairs = {{"", ""}};
    if (std::filesystem::exists(ProfileFolder + "sRGB.icc"))
        pairs.insert(pairs.end(), {{"sRGB.icc", ""}, {"", "sRGB.icc"}, {"sRGB.icc", "sRGB.icc"}});
    for (const auto& [from, to] : pairs) {
        SCOPED_TRACE(from + " -> " + to);
        TVLICC source, dest;
        if (from.empty())
            source.LoadSystemSRGB();
        else
            LoadProfile(source, from);
        if (to.empty())
            dest.LoadSystemSRGB();
        else
            LoadProfile(dest, to);
        ASSERT_TRUE(source.IsValid() && dest.IsValid());
        std::vector<uint8_t> output(input.size());
        // The copy proves TransformPixels does not write into its source buffer.
        const auto kept = input;
        ASSERT_TRUE(source.TransformPixels(&dest, ICCFormatBGR, count, output.data(), input.data(),
                                           0, 0, ICCFormatBGR));
        EXPECT_EQ(input, kept) << "the input was changed";
        // An identity may still round a channel by one step, so the largest difference over all
        // 12288 bytes must be at most 1.
        int worst = 0;
        for (size_t i = 0; i < input.size(); ++i)
            worst = std::max(worst, std::abs(int(output[i]) - int(input[i])));
        EXPECT_LE(worst, 1);
    }
}

TEST(VLICCTransform, LayoutsOfTheSameColours) {
    TVLICC source, dest;
    source.LoadSystemSRGB();
    dest.LoadSystemSRGB();
    const auto bgr = SampleBGR();
    const int32_t n = static_cast<int32_t>(bgr.size() / 3);
    std::vector<uint8_t> rgb(bgr.size()), back(bgr.size());
    // BGR to RGB and back only reorder channels; the loop below reads the expected value as
    // bgr[3*i + 2 - c], which is RGB order, so for red (0, 0, 255) channel 0 expects 255.
    ASSERT_TRUE(
        source.TransformPixels(&dest, ICCFormatBGR, n, rgb.data(), bgr.data(), 0, 0, ICCFormatRGB));
    ASSERT_TRUE(source.TransformPixels(&dest, ICCFormatRGB, n, back.data(), rgb.data(), 0, 0,
                                       ICCFormatBGR));
    std::vector<uint16_t> le(bgr.size()), be(bgr.size());
    // 16-bit output scales 8-bit values by 257, so 255 becomes 65535; the tolerance of 257 is one
    // 8-bit step.
    ASSERT_TRUE(source.TransformPixels(&dest, ICCFormatRGB, n, le.data(), rgb.data(), 0, 0,
                                       ICCFormatRGB16LE));
    // Little- to big-endian only swaps the two bytes of each value; comparing with the swapped
    // little-endian value holds on any host since both buffers are read the same way.
    ASSERT_TRUE(source.TransformPixels(&dest, ICCFormatRGB16LE, n, be.data(), le.data(), 0, 0,
                                       ICCFormatRGB16BE));
    std::vector<uint8_t> generic(bgr.size());
    // The generic three-channel layout must pass RGB bytes through as the RGB layout does.
    ASSERT_TRUE(source.TransformPixels(&dest, ICCFormat3Channel, n, generic.data(), rgb.data(), 0,
                                       0, ICCFormat3Channel));
    for (int32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        for (int c = 0; c < 3; ++c) {
            const int v = bgr[3 * i + 2 - c];
            EXPECT_NEAR(rgb[3 * i + c], v, 1);
            EXPECT_NEAR(back[3 * i + 2 - c], v, 1);
            EXPECT_NEAR(le[3 * i + c], v * 257, 257);
            EXPECT_EQ(be[3 * i + c],
                      static_cast<uint16_t>((le[3 * i + c] >> 8) | (le[3 * i + c] << 8)));
            EXPECT_NEAR(generic[3 * i + c], rgb[3 * i + c], 1);
        }
    }
}

// Skipped without the wider profile, which the last part needs as a destination that differs from
// sRGB.
TEST(VLICCTransform, TransformsAreKeptUntilTheirKeyChanges) {
    if (!std::filesystem::exists(ProfileFolder + "compatibleWithAdobeRGB1998.icc"))
        SV_SKIP_WITHOUT_REFERENCE("icc-profiles-free missing");
    TVLICC source, dest;
    source.LoadSystemSRGB();
    dest.LoadSystemSRGB();
    const uint8_t red[3] = {0, 0, 255};
    uint8_t out[3];
    // The first call builds a transform; GetApplied reports whether the latest call built one, so
    // after an identical second call it must be false.
    ASSERT_TRUE(source.TransformPixels(&dest, ICCFormatBGR, 1, out, red, 0, 0, ICCFormatBGR));
    ASSERT_TRUE(source.TransformPixels(&dest, ICCFormatBGR, 1, out, red, 0, 0, ICCFormatBGR));
    EXPECT_FALSE(source.GetApplied()) << "the same key rebuilt the transform";
    // The seventh argument, the intent, changes from 0 to 1; it is part of the cache key and
    // forces a rebuild.
    ASSERT_TRUE(source.TransformPixels(&dest, ICCFormatBGR, 1, out, red, 0, 1, ICCFormatBGR));
    EXPECT_TRUE(source.GetApplied()) << "a new intent kept the old transform";
    EXPECT_NEAR(out[2], 255, 1);

    // The destination replaced by another profile: the old transform must not be reused.
    ASSERT_TRUE(LoadProfile(dest, "compatibleWithAdobeRGB1998.icc"));
    // Same intent and layouts as before, only the destination profile changed; reusing the old
    // transform would leave red near 255.
    ASSERT_TRUE(source.TransformPixels(&dest, ICCFormatBGR, 1, out, red, 0, 1, ICCFormatBGR));
    EXPECT_LT(out[2], 240) << "sRGB red is not the most saturated red of the wider space";
    // After FreeTransform nothing is held, and reloading the source profile clears the applied
    // flag too.
    source.FreeTransform();
    EXPECT_FALSE(source.HasTransform());
    source.LoadSystemSRGB();
    EXPECT_FALSE(source.GetApplied());
}

// Each refusal below must also leave no transform behind, which HasTransform checks at the end.
TEST(VLICCTransform, NoTransformWithoutBothProfilesOrWithUnknownLayouts) {
    TVLICC valid, empty;
    valid.LoadSystemSRGB();
    uint8_t pixel[4] = {1, 2, 3, 4}, out[4];
    EXPECT_FALSE(valid.TransformPixels(&empty, ICCFormatBGR, 1, out, pixel, 0, 0, ICCFormatBGR));
    EXPECT_FALSE(empty.TransformPixels(&valid, ICCFormatBGR, 1, out, pixel, 0, 0, ICCFormatBGR));
    EXPECT_FALSE(valid.TransformPixels(nullptr, ICCFormatBGR, 1, out, pixel, 0, 0, ICCFormatBGR));
    // 9 is not a layout code, so the call fails before anything is built.
    EXPECT_FALSE(valid.TransformPixels(&valid, 9, 1, out, pixel, 0, 0, ICCFormatBGR));
    // RGB pixels through a CMYK layout do not match the profile's colour space.
    EXPECT_FALSE(valid.TransformPixels(&valid, ICCFormatCMYK, 1, out, pixel, 0, 0, ICCFormatBGR));
    EXPECT_FALSE(valid.HasTransform());
    // Bytes that form no profile leave the object invalid, yet all 200 raw bytes are still kept.
    const uint8_t garbage[200] = {1, 2, 3};
    empty.LoadFromBuffer(garbage, sizeof(garbage));
    EXPECT_FALSE(empty.IsValid());
    EXPECT_EQ(empty.GetRawLength(), 200);
}

TEST(VLICCTransform, GreyAndLabMatchTransicc) {
    REQUIRE_PROFILES("sRGB.icc", "Gray.icc", "LCMSLABI.ICM");
    REQUIRE_TRANSICC();
    ScratchFolder scratch;
    const auto bgr = SampleBGR();
    const int32_t n = static_cast<int32_t>(bgr.size() / 3);
    TVLICC srgb, gray, lab;
    ASSERT_TRUE(LoadProfile(srgb, "sRGB.icc"));
    ASSERT_TRUE(LoadProfile(gray, "Gray.icc"));
    ASSERT_TRUE(LoadProfile(lab, "LCMSLABI.ICM"));

    // Grey output is one byte per pixel; each must be within one step of transicc's value for the
    // same RGB input.
    std::vector<uint8_t> grey(n);
    ASSERT_TRUE(
        srgb.TransformPixels(&gray, ICCFormatBGR, n, grey.data(), bgr.data(), 0, 0, ICCFormatGray));
    const auto expectedGrey =
        Transicc(scratch, ProfileFolder + "sRGB.icc", ProfileFolder + "Gray.icc", RGBColours(bgr));
    ASSERT_EQ(expectedGrey.size(), size_t(n));
    for (int32_t i = 0; i < n; ++i)
        EXPECT_NEAR(grey[i], expectedGrey[i][0], 1.0) << i;

    std::vector<uint8_t> labPixels(3 * n);
    ASSERT_TRUE(srgb.TransformPixels(&lab, ICCFormatBGR, n, labPixels.data(), bgr.data(), 0, 0,
                                     ICCFormatLab));
    const auto expectedLab = Transicc(scratch, ProfileFolder + "sRGB.icc",
                                      ProfileFolder + "LCMSLABI.ICM", RGBColours(bgr));
    ASSERT_EQ(expectedLab.size(), size_t(n));
    for (int32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        // 8-bit Lab stores L* scaled so 255 means 100, and a*, b* offset by 128; the L* tolerance
        // 0.6 is about one and a half steps of 100/255.
        EXPECT_NEAR(labPixels[3 * i] * 100.0 / 255, expectedLab[i][0], 0.6);
        EXPECT_NEAR(labPixels[3 * i + 1] - 128.0, expectedLab[i][1], 1.0);
        EXPECT_NEAR(labPixels[3 * i + 2] - 128.0, expectedLab[i][2], 1.0);
    }

    // Grey back to sRGB, read as red, green, blue.
    const std::vector<uint8_t> levels = {0, 40, 128, 200, 255};
    std::vector<uint8_t> rgb(3 * levels.size());
    // The reverse direction feeds five grey levels, each a one-value line for transicc, and reads
    // RGB output in red, green, blue order.
    ASSERT_TRUE(gray.TransformPixels(&srgb, ICCFormatGray, int32_t(levels.size()), rgb.data(),
                                     levels.data(), 0, 0, ICCFormatRGB));
    std::vector<std::vector<double>> levelInput;
    for (uint8_t v : levels)
        levelInput.push_back({double(v)});
    const auto expectedRgb =
        Transicc(scratch, ProfileFolder + "Gray.icc", ProfileFolder + "sRGB.icc", levelInput);
    ASSERT_EQ(expectedRgb.size(), levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[3 * i + c], expectedRgb[i][c], 1.0) << i << ", " << c;
}

TEST(VLICCTransform, CmykLayoutsMatchTransicc) {
    REQUIRE_TRANSICC();
    ScratchFolder scratch;
    // The built CMYK profile is written to the scratch folder so transicc, which takes a path,
    // reads the same bytes.
    const auto cmykBytes = CmykProfile();
    scratch.Write("cmyk.icc", cmykBytes);
    TVLICC srgb, cmyk;
    srgb.LoadSystemSRGB();
    cmyk.LoadFromBuffer(cmykBytes.data(), static_cast<int32_t>(cmykBytes.size()));
    ASSERT_TRUE(cmyk.IsValid());
    EXPECT_EQ(cmyk.GetCprtText(), "Test CMYK");
    const auto bgr = SampleBGR();
    const int32_t n = static_cast<int32_t>(bgr.size() / 3);
    std::vector<uint8_t> plain(4 * n), inverted(4 * n);
    ASSERT_TRUE(srgb.TransformPixels(&cmyk, ICCFormatBGR, n, plain.data(), bgr.data(), 0, 0,
                                     ICCFormatCMYK));
    ASSERT_TRUE(srgb.TransformPixels(&cmyk, ICCFormatBGR, n, inverted.data(), bgr.data(), 0, 0,
                                     ICCFormatCMYKInverted));
    // transicc prints ink amounts from 0 to 100, so each is scaled by 2.55 to compare with bytes:
    // 50 becomes 127.5.
    const auto expected = Transicc(scratch, "*sRGB", scratch.File("cmyk.icc"), RGBColours(bgr));
    ASSERT_EQ(expected.size(), size_t(n));
    // Integer transforms of the engine map white exactly onto the paper (no ink), which
    // transicc's floating-point transform does not; white (pixel 1) is checked on its own.
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(plain[4 + c], 0);
    // The condition i != 1 ends the inner loop at once for the white pixel checked above; the
    // inverted layout must hold exactly 255 minus each plain ink byte.
    for (int32_t i = 0; i < n; ++i)
        for (int c = 0; c < 4 && i != 1; ++c) {
            SCOPED_TRACE(std::to_string(i) + ", ink " + std::to_string(c));
            EXPECT_NEAR(plain[4 * i + c], expected[i][c] * 2.55, 1.0);
            EXPECT_EQ(inverted[4 * i + c], 255 - plain[4 * i + c]);
        }

    // Both CMYK input layouts give the same colours.
    std::vector<uint8_t> fromPlain(3 * n), fromInverted(3 * n);
    // Both CMYK layouts must convert back to identical BGR bytes; byte 3 is the blue of pixel 1,
    // the white paper.
    ASSERT_TRUE(cmyk.TransformPixels(&srgb, ICCFormatCMYK, n, fromPlain.data(), plain.data(), 0, 0,
                                     ICCFormatBGR));
    ASSERT_TRUE(cmyk.TransformPixels(&srgb, ICCFormatCMYKInverted, n, fromInverted.data(),
                                     inverted.data(), 0, 0, ICCFormatBGR));
    EXPECT_EQ(fromPlain, fromInverted);
    // Paper white comes back white.
    EXPECT_NEAR(fromPlain[3], 255, 2);
}

// The base SetUp runs first, then the built-in sRGB and the CMYK and grey test profiles load from
// bytes, so these tests need no installed profile unless they ask for one.
class VLICCBitmap : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        Srgb.LoadSystemSRGB();
        const auto cmyk = CmykProfile();
        Cmyk.LoadFromBuffer(cmyk.data(), static_cast<int32_t>(cmyk.size()));
        const auto gray = GrayProfile();
        Gray.LoadFromBuffer(gray.data(), static_cast<int32_t>(gray.size()));
    }

    // A bitmap of three rows of the sample colours.
    static std::unique_ptr<TVLBitmap> SampleBitmap() {
        // Eleven pixels wide, three rows high; vl24RGB rows take the sample bytes as they are,
        // blue first.
        const auto bgr = SampleBGR();
        auto bitmap = std::make_unique<TVLBitmap>(static_cast<int32_t>(bgr.size() / 3), 3, vl24RGB);
        for (int32_t y = 0; y < 3; ++y)
            std::copy(bgr.begin(), bgr.end(), bitmap->GetScanline(y));
        // Releases the rows taken by GetScanline once all three are filled.
        bitmap->UnmapAllScanlines();
        return bitmap;
    }

    TVLICC Srgb, Cmyk, Gray;
};

TEST_F(VLICCBitmap, ConvertsEveryRowIntoEachOutputFormat) {
    const auto bgr = SampleBGR();
    const int32_t w = static_cast<int32_t>(bgr.size() / 3);
    struct Case {
        TVLPixelFormat to;
        TVLICC* dest;
        int32_t code;
        int bytes;
    };
    // Each case pairs a bitmap format with its destination profile, the TransformPixels layout
    // that writes the same bytes, and bytes per pixel; vlCMYK matches the inverted CMYK layout and
    // vlRGB48 the little-endian 16-bit one.
    const Case cases[] = {{vl8g, &Gray, ICCFormatGray, 1},
                          {vlCMYK, &Cmyk, ICCFormatCMYKInverted, 4},
                          {vlRGB48, &Srgb, ICCFormatRGB16LE, 6},
                          {vl24RGB, &Srgb, ICCFormatBGR, 3}};
    // Every case runs twice: DefaultMinFileSize 0 sends the bitmap to file storage, 1 << 40 keeps
    // it in memory, as the trace labels say.
    for (bool inFile : {false, true}) {
        SCOPED_TRACE(inFile ? "file" : "memory");
        DefaultMinFileSize = inFile ? 0 : int64_t{1} << 40;
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.to));
            ASSERT_TRUE(c.dest->IsValid());
            std::vector<uint8_t> expected(static_cast<size_t>(w) * c.bytes);
            // A separate sRGB object computes the expected row, so Srgb's cached transform plays
            // no part in it.
            TVLICC reference;
            reference.LoadSystemSRGB();
            ASSERT_TRUE(reference.TransformPixels(c.dest, ICCFormatBGR, w, expected.data(),
                                                  bgr.data(), 0, 0, c.code));
            auto bitmap = SampleBitmap();
            ASSERT_TRUE(Srgb.TransformBitmap(*bitmap, c.to, c.dest));
            // TransformBitmap must not leave a transform held once the bitmap is converted.
            EXPECT_FALSE(Srgb.HasTransform());
            ASSERT_EQ(bitmap->GetPixelFormat(), c.to);
            ASSERT_EQ(bitmap->GetWidth(), w);
            // All three rows started equal, so each must match the one reference row byte for
            // byte.
            for (int32_t y = 0; y < 3; ++y)
                ASSERT_TRUE(std::equal(expected.begin(), expected.end(), bitmap->GetScanline(y)))
                    << "row " << y;
        }
    }
}

TEST_F(VLICCBitmap, LabBitmapsKeepSignedChromaBytes) {
    TVLICC lab;
    if (!std::filesystem::exists(ProfileFolder + "LCMSLABI.ICM") ||
        !LoadProfile(lab, "LCMSLABI.ICM"))
        SV_SKIP_WITHOUT_REFERENCE("icc-profiles-free missing");
    auto bitmap = SampleBitmap();
    ASSERT_TRUE(Srgb.TransformBitmap(*bitmap, vlCIELab, &lab));
    ASSERT_EQ(bitmap->GetPixelFormat(), vlCIELab);
    // Each Lab pixel is three bytes, so red (pixel 2) is bytes 6 to 8 and green's a* is byte 10;
    // a* and b* are read as signed bytes, unlike the offset bytes of the ICCFormatLab layout
    // compared with transicc.
    const uint8_t* row = bitmap->GetScanline(0);
    // D50 Lab of red (pixel 2): L* 54.3, a* +80.8, b* +69.9; of green (pixel 3): a* -79.3.
    EXPECT_NEAR(row[6] * 100.0 / 255, 54.3, 1.0);
    EXPECT_NEAR(static_cast<int8_t>(row[7]), 81, 2);
    EXPECT_NEAR(static_cast<int8_t>(row[8]), 70, 2);
    EXPECT_NEAR(static_cast<int8_t>(row[10]), -79, 2);
    // Back to 24 bits. Neutral colours come back (a chroma byte read with the wrong sign would
    // turn them strongly green or magenta), and red stays red; 8-bit Lab loses some precision
    // at the edge of the gamut.
    ASSERT_TRUE(lab.TransformBitmap(*bitmap, vl24RGB, &Srgb));
    const auto bgr = SampleBGR();
    // After the round trip, neutral pixels 0, 1 and 5 of row 2 are within 3 of the original, and
    // red's bytes 6 to 8 (blue, green, red) stay near 0, 0, 255.
    row = bitmap->GetScanline(2);
    for (int pixel : {0, 1, 5})
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(row[3 * pixel + c], bgr[3 * pixel + c], 3) << pixel << ", " << c;
    EXPECT_GE(row[8], 245);
    EXPECT_LE(row[7], 16);
    EXPECT_LE(row[6], 16);
}

TEST_F(VLICCBitmap, AlphaChannelStaysWithTheConvertedPixels) {
    auto bitmap = SampleBitmap();
    // Pixel (1, 1) gets alpha 77, which must survive the change to 48-bit RGB unchanged.
    bitmap->SetAlphaPixel(1, 1, 77);
    ASSERT_TRUE(Srgb.TransformBitmap(*bitmap, vlRGB48, &Srgb));
    EXPECT_EQ(bitmap->GetPixelFormat(), vlRGB48);
    ASSERT_TRUE(bitmap->HasAlphaChannel());
    EXPECT_EQ(bitmap->GetAlphaPixel(1, 1), 77);
}

TEST_F(VLICCBitmap, FailuresLeaveTheBitmapUnchanged) {
    TVLICC empty;
    const auto original = SampleBGR();
    struct Case {
        const char* name;
        TVLPixelFormat to;
        TVLICC* dest;
    };
    // A destination without a profile, an RGB profile asked for CMYK output, and the palette and
    // 32-bit formats must all be refused.
    const std::vector<Case> cases = {
        {"destination without profile", vlCMYK, &empty},
        {"pixel layout the profile cannot take", vlCMYK, &Srgb},
        {"palette output", vl8p, &Srgb},
        {"32-bit output", vl32RGB, &Srgb},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bitmap per case; after the refusal both its format and row 1's bytes must be as
        // before.
        auto bitmap = SampleBitmap();
        EXPECT_FALSE(Srgb.TransformBitmap(*bitmap, c.to, c.dest));
        ASSERT_EQ(bitmap->GetPixelFormat(), vl24RGB);
        EXPECT_TRUE(std::equal(original.begin(), original.end(), bitmap->GetScanline(1)));
    }
    // A paletted source is refused too and keeps its format.
    TVLBitmap paletted(4, 4, vl8p);
    EXPECT_FALSE(Srgb.TransformBitmap(paletted, vl24RGB, &Srgb));
    EXPECT_EQ(paletted.GetPixelFormat(), vl8p);
}

TEST(VLICCProfile, RawBytesCopiesAndStreams) {
    const auto bytes = BuildProfile(0x02100000, "mntr", "GRAY", "XYZ ", {{"desc", DescTag("x")}});
    TVLICC profile;
    profile.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    TMemoryStream withLength, rawOnly;
    // false writes a 4-byte length before the raw bytes; true writes the raw bytes alone.
    profile.SaveToStream(withLength, false);
    profile.SaveToStream(rawOnly, true);
    ASSERT_EQ(withLength.GetSize(), 4 + profile.GetRawLength());
    int32_t length = 0;
    // The prefix is read in host byte order, a native int32_t, not the profile's big-endian form.
    std::memcpy(&length, withLength.Memory(), 4);
    EXPECT_EQ(length, static_cast<int32_t>(bytes.size()));
    ASSERT_EQ(rawOnly.GetSize(), static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(std::memcmp(rawOnly.Memory(), bytes.data(), bytes.size()), 0);

    TVLICC copy;
    // Assign carries over the raw bytes and the parsed texts alike.
    copy.Assign(&profile);
    EXPECT_EQ(copy.GetRawLength(), profile.GetRawLength());
    EXPECT_EQ(copy.GetDescText(), "x");
    // The built-in sRGB profile has no bytes of its own; its copy is the built-in profile again.
    TVLICC srgb;
    srgb.LoadSystemSRGB();
    EXPECT_EQ(srgb.GetRawLength(), 0);
    EXPECT_TRUE(srgb.GetDescText().empty());
    copy.Assign(&srgb);
    EXPECT_TRUE(copy.IsValid());
    EXPECT_TRUE(copy.GetDescText().empty());
    // Assigning nullptr keeps the copy's current profile; only Free empties it and clears the raw
    // pointer.
    copy.Assign(nullptr);
    EXPECT_TRUE(copy.IsValid());
    copy.Free();
    EXPECT_FALSE(copy.IsValid());
    EXPECT_EQ(copy.GetRaw(), nullptr);
}

TEST(VLICCProfile, SurvivesTruncatedAndRandomProfiles) {
    const std::string file = ProfileFolder + "sRGB.icc";
    // Starts from the installed sRGB.icc when present, otherwise from a small built profile, so
    // fuzzing runs either way.
    std::vector<uint8_t> sample;
    if (std::filesystem::exists(file))
        sample = ReadFileBytes(file);
    else
        sample = BuildProfile(0x02100000, "mntr", "RGB ", "XYZ ",
                              {{"desc", DescTag("d")}, {"cprt", TextTag("c")}});
    TVLICC srgb;
    srgb.LoadSystemSRGB();
    int iteration = 0;
    // FuzzParser calls the lambda with byte buffers derived from the sample; each loads into a
    // fresh object and its texts must stay under 1000 characters.
    FuzzParser(
        sample,
        [&](const uint8_t* Data, int32_t Length) {
            TVLICC profile;
            profile.LoadFromBuffer(Data, Length);
            ASSERT_LT(profile.GetDescText().size(), 1000u);
            ASSERT_LT(profile.GetCprtText().size(), 1000u);
            // Building a transform is slow; every 50th profile that opens is used for one.
            if (!profile.IsValid() || iteration++ % 50 != 0) return;
            uint8_t in[6] = {1, 2, 3, 200, 100, 50}, out[6];
            profile.TransformPixels(&srgb, ICCFormatBGR, 2, out, in, 0, 0, ICCFormatBGR);
        },
        1500);
}
