// Small ICC profiles made byte by byte: a header of a version, class and colour spaces with
// its tags, text and lookup-table tags, a grey display profile and a CMYK printer profile.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

inline void PutBE32(std::vector<uint8_t>& Out, uint32_t V) {
    for (int s = 24; s >= 0; s -= 8)
        Out.push_back(static_cast<uint8_t>(V >> s));
}
inline void PutBE16(std::vector<uint8_t>& Out, uint32_t V) {
    Out.push_back(static_cast<uint8_t>(V >> 8));
    Out.push_back(static_cast<uint8_t>(V));
}
inline void PutText(std::vector<uint8_t>& Out, const std::string& Text) {
    Out.insert(Out.end(), Text.begin(), Text.end());
}

struct IccTag {
    std::string signature;
    std::vector<uint8_t> data;
};

// A profile of the given version, class and colour spaces holding the tags.
inline std::vector<uint8_t> BuildProfile(uint32_t Version, const std::string& Class,
                                         const std::string& Space, const std::string& Pcs,
                                         const std::vector<IccTag>& Tags) {
    std::vector<uint8_t> p(128, 0);
    auto put = [&](size_t At, uint32_t V) {
        for (int i = 0; i < 4; ++i)
            p[At + i] = static_cast<uint8_t>(V >> (24 - 8 * i));
    };
    auto putText = [&](size_t At, const std::string& T) { std::copy(T.begin(), T.end(), &p[At]); };
    put(8, Version);
    putText(12, Class);
    putText(16, Space);
    putText(20, Pcs);
    putText(36, "acsp");
    // D50 illuminant.
    put(68, 0x0000F6D6);
    put(72, 0x00010000);
    put(76, 0x0000D32D);
    PutBE32(p, static_cast<uint32_t>(Tags.size()));
    size_t offset = 132 + 12 * Tags.size();
    std::vector<uint8_t> data;
    for (const IccTag& t : Tags) {
        PutText(p, t.signature);
        PutBE32(p, static_cast<uint32_t>(offset + data.size()));
        PutBE32(p, static_cast<uint32_t>(t.data.size()));
        data.insert(data.end(), t.data.begin(), t.data.end());
        data.resize((data.size() + 3) / 4 * 4, 0);
    }
    p.insert(p.end(), data.begin(), data.end());
    put(0, static_cast<uint32_t>(p.size()));
    return p;
}

inline std::vector<uint8_t> TextTag(const std::string& Text) {
    std::vector<uint8_t> t;
    PutText(t, "text");
    PutBE32(t, 0);
    PutText(t, Text);
    t.push_back(0);
    return t;
}

// A version 2 description: its ASCII text with its length and terminator.
inline std::vector<uint8_t> DescTag(const std::string& Text) {
    std::vector<uint8_t> t;
    PutText(t, "desc");
    PutBE32(t, 0);
    PutBE32(t, static_cast<uint32_t>(Text.size() + 1));
    PutText(t, Text);
    t.push_back(0);
    return t;
}

// A 16-bit lookup table tag (lut16Type) with a grid of two points per input, identity matrix
// and linear input and output curves; Corner gives the output of each grid corner, the first
// input being the most significant bit of the corner index.
inline std::vector<uint8_t> Lut16(int In, int Out,
                                  const std::function<std::vector<uint16_t>(int)>& Corner) {
    std::vector<uint8_t> t;
    PutText(t, "mft2");
    PutBE32(t, 0);
    t.insert(t.end(), {static_cast<uint8_t>(In), static_cast<uint8_t>(Out), 2, 0});
    for (int i = 0; i < 9; ++i)
        PutBE32(t, i % 4 == 0 ? 0x10000 : 0);
    PutBE16(t, 2);
    PutBE16(t, 2);
    for (int i = 0; i < In; ++i) {
        PutBE16(t, 0);
        PutBE16(t, 0xFFFF);
    }
    for (int corner = 0; corner < (1 << In); ++corner)
        for (uint16_t v : Corner(corner))
            PutBE16(t, v);
    for (int i = 0; i < Out; ++i) {
        PutBE16(t, 0);
        PutBE16(t, 0xFFFF);
    }
    return t;
}

// A small CMYK printer profile: only paper white maps to white, and the inks follow L, a and b
// in a simple fixed way.
inline std::vector<uint8_t> CmykProfile() {
    auto toLab = [](int corner) -> std::vector<uint16_t> {
        return {static_cast<uint16_t>(corner == 0 ? 0xFF00 : 0), 0x8000, 0x8000};
    };
    auto toCmyk = [](int corner) -> std::vector<uint16_t> {
        const bool l = (corner & 4) != 0, a = (corner & 2) != 0, b = (corner & 1) != 0;
        return {static_cast<uint16_t>(a ? 0 : 0x4000), static_cast<uint16_t>(a ? 0x4000 : 0),
                static_cast<uint16_t>(b ? 0x4000 : 0), static_cast<uint16_t>(l ? 0 : 0xFFFF)};
    };
    return BuildProfile(0x02100000, "prtr", "CMYK", "Lab ",
                        {{"cprt", TextTag("Test CMYK")},
                         {"A2B0", Lut16(4, 3, toLab)},
                         {"B2A0", Lut16(3, 4, toCmyk)}});
}

// A grey display profile of gamma 2.2.
inline std::vector<uint8_t> GrayProfile() {
    std::vector<uint8_t> white, curve;
    PutText(white, "XYZ ");
    PutBE32(white, 0);
    for (uint32_t v : {0x0000F6D6u, 0x00010000u, 0x0000D32Du})
        PutBE32(white, v);
    PutText(curve, "curv");
    PutBE32(curve, 0);
    PutBE32(curve, 1);
    PutBE16(curve, 0x0233);
    return BuildProfile(0x02100000, "mntr", "GRAY", "XYZ ",
                        {{"desc", DescTag("Gray 2.2")}, {"wtpt", white}, {"kTRC", curve}});
}
