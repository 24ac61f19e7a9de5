// Times the raster library's transformations against Pillow on the same pixels, around the call
// only, in alternating rounds (ours, then Pillow, case by case) with the median of the per-round
// ratios:
// - a 30-degree rotation of a 2000 x 2000 photo-like bitmap (TNearestResampler and
//   TLinearResampler) against Image.rotate, and a 3 x 3 convolution against ImageFilter.Kernel;
// - the nearest-sampling transformations of a 1920 x 1080 picture onto 1920 x 1080: affine and
//   projective against Image.transform with AFFINE and PERSPECTIVE, and twirl, bloat, fish-eye
//   and remap against Image.transform with MESH over 32 x 32 cells whose corners the
//   transformation maps (Pillow has no such distortions; a mesh is how it draws them).
// Neither side spreads these calls over threads, so the figures with all threads are those with
// one; the machine's load is printed beside each line.
//
// Usage: sv_bench_raster_transform OUTPUT_FOLDER [ROUNDS]
#include "BenchTiming.h"
#include "PeerPipe.h"
#include "RgbaFile.h"

#include "raster/RasterOrdinalMaps.h"
#include "raster/RasterResamplers.h"
#include "raster/RasterStartup.h"
#include "raster/RasterTransforms.h"
#include "raster/RasterVectorMaps.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace raster;

namespace {

constexpr int32_t Side = 2000;
constexpr int32_t PictureW = 1920, PictureH = 1080;
constexpr int32_t MeshCell = 32;

// Smooth gradients with fine texture, as in a photograph, plus a little seeded noise.
void FillPhoto(TBitmap32& Bitmap) {
    std::mt19937 random(79);
    for (int32_t y = 0; y < Bitmap.Height(); ++y)
        for (int32_t x = 0; x < Bitmap.Width(); ++x) {
            auto channel = [&](double a, double b) {
                const double v = 128 + 90 * std::sin(x * a + y * b) +
                                 30 * std::sin(x * 0.9 + y * 0.7) + double(random() % 9) - 4;
                return static_cast<uint32_t>(std::clamp(v, 0.0, 255.0));
            };
            Bitmap.SetPixel(x, y,
                            0xFF000000u | channel(0.003, 0.006) << 16 | channel(0.006, 0.002) << 8 |
                                channel(0.0015, 0.009));
        }
}

struct TCase {
    std::string Name;
    std::string PeerCommand;
    std::function<void()> Work;
};

double TimeMs(const std::function<void()>& Work) {
    const auto start = std::chrono::steady_clock::now();
    Work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// Writes the cells of the destination with the source points of their corners, for the
// peer's mesh transform.
void WriteMesh(const std::string& Path, TTransformation& T) {
    std::ofstream out(Path);
    auto source = [&](int32_t X, int32_t Y) {
        const TFloatPoint p = T.ReverseTransform(TFloatPoint{float(X), float(Y)});
        return std::to_string(p.X) + " " + std::to_string(p.Y) + " ";
    };
    for (int32_t y = 0; y < PictureH; y += MeshCell)
        for (int32_t x = 0; x < PictureW; x += MeshCell) {
            const int32_t r = std::min(x + MeshCell, PictureW),
                          b = std::min(y + MeshCell, PictureH);
            out << x << ' ' << y << ' ' << r << ' ' << b << ' ' << source(x, y) << source(x, b)
                << source(r, b) << source(r, y) << '\n';
        }
}

// A smooth displacement of up to 24 pixels over the whole picture.
void FillWaves(TVectorMap& Map) {
    Map.SetSize(PictureW, PictureH);
    for (int32_t y = 0; y < PictureH; ++y)
        for (int32_t x = 0; x < PictureW; ++x)
            Map.SetFloatVector(
                x, y,
                {float(24 * std::sin(x * 0.011 + y * 0.004)), float(24 * std::cos(y * 0.013))});
}

std::string Words(std::initializer_list<float> Values) {
    std::string s;
    for (const float v : Values) {
        s += ' ';
        s += std::to_string(v);
    }
    return s;
}

void Report(const std::vector<TCase>& Cases, TPeerPipe& Peer, int Rounds) {
    std::vector<std::vector<double>> ours(Cases.size()), peer(Cases.size()), ratios(Cases.size());
    for (int round = 0; round < Rounds; ++round)
        for (size_t i = 0; i < Cases.size(); ++i) {
            const double ms = TimeMs(Cases[i].Work);
            const double peerMs = Peer.Ask(Cases[i].PeerCommand);
            ours[i].push_back(ms);
            peer[i].push_back(peerMs);
            if (peerMs > 0) ratios[i].push_back(ms / peerMs);
        }
    std::printf("Neither side spreads these calls over threads: the figures with all threads are\n"
                "those with one. Medians of %d alternating rounds.\n",
                Rounds);
    std::printf("%-16s %10s %10s %8s   %s\n", "case (1 thread)", "ours ms", "Pillow ms", "ratio",
                "load 1/5/15 min");
    for (size_t i = 0; i < Cases.size(); ++i)
        std::printf("%-16s %10.2f %10.2f %8.2f   %s\n", Cases[i].Name.c_str(), Median(ours[i]),
                    Median(peer[i]), Median(ratios[i]), MachineLoad().c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    std::filesystem::create_directories(folder);
    std::signal(SIGPIPE, SIG_IGN);
    InitializeRasterLibrary();
    {
        TBitmap32 photo, picture, photoDst, pictureDst;
        photo.SetSize(Side, Side);
        FillPhoto(photo);
        picture.SetSize(PictureW, PictureH);
        FillPhoto(picture);
        photoDst.SetSize(Side, Side);
        pictureDst.SetSize(PictureW, PictureH);
        WriteRgba(folder + "/transform-source.rgba", photo);
        WriteRgba(folder + "/picture.rgba", picture);
        const TFloatRect pictureRect = FloatRect(0, 0, PictureW, PictureH);

        TBitmap32 photoLinear;
        photoLinear.Assign(&photo);
        new TNearestResampler(&photo);
        new TLinearResampler(&photoLinear);
        new TNearestResampler(&picture);
        TAffineTransformation rotation;
        rotation.SetSrcRect(FloatRect(0, 0, Side, Side));
        rotation.Rotate(Side / 2.0f, Side / 2.0f, 30);
        TIntegerMap kernel;
        kernel.SetSize(3, 3);
        const int32_t sharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
        // Weights in 1/256 units (the convolver shifts the sums right by 8).
        for (int32_t i = 0; i < 9; ++i)
            kernel.SetValue(i % 3, i / 3, sharpen[i] * 256);

        TAffineTransformation affine;
        affine.SetSrcRect(pictureRect);
        affine.Rotate(PictureW / 2.0f, PictureH / 2.0f, 30);
        affine.Scale(1.15f, 1.15f);
        TFloatMatrix3 inverse = affine.ForwardMatrix();
        Invert(inverse);
        TProjectiveTransformation projective;
        projective.SetSrcRect(pictureRect);
        const float corners[8] = {100, 50, 1800, 0, 1920, 1080, 0, 1000};
        projective.SetX0(corners[0]);
        projective.SetY0(corners[1]);
        projective.SetX1(corners[2]);
        projective.SetY1(corners[3]);
        projective.SetX2(corners[4]);
        projective.SetY2(corners[5]);
        projective.SetX3(corners[6]);
        projective.SetY3(corners[7]);
        TTwirlTransformation twirl;
        twirl.SetSrcRect(pictureRect);
        twirl.SetTwirl(0.004f);
        TBloatTransformation bloat;
        bloat.SetSrcRect(pictureRect);
        TFishEyeTransformation fishEye;
        fishEye.SetSrcRect(pictureRect);
        TRemapTransformation remap;
        remap.SetSrcRect(pictureRect);
        remap.SetMappingRect(pictureRect);
        FillWaves(remap.VectorMap());
        for (auto [name, t] : {std::pair<const char*, TTransformation*>{"twirl", &twirl},
                               {"bloat", &bloat},
                               {"fish-eye", &fishEye},
                               {"remap", &remap}})
            WriteMesh(folder + "/mesh-" + name + ".txt", *t);

        auto onto = [&](TTransformation& T) {
            return [&pictureDst, &picture, &T] { Transform(pictureDst, picture, T); };
        };
        const std::vector<TCase> cases = {
            {"rotate-nearest", "rotate-nearest", [&] { Transform(photoDst, photo, rotation); }},
            {"rotate-linear", "rotate-linear", [&] { Transform(photoDst, photoLinear, rotation); }},
            {"convolve-3x3", "convolve-3x3", [&] { Convolve(photo, photoDst, kernel, 1, 1); }},
            {"affine",
             "affine" + Words({inverse[0][0], inverse[1][0], inverse[2][0], inverse[0][1],
                               inverse[1][1], inverse[2][1]}),
             onto(affine)},
            {"projective",
             "projective" + Words({corners[0], corners[1], corners[2], corners[3], corners[4],
                                   corners[5], corners[6], corners[7]}),
             onto(projective)},
            {"twirl", "twirl", onto(twirl)},
            {"bloat", "bloat", onto(bloat)},
            {"fish-eye", "fish-eye", onto(fishEye)},
            {"remap", "remap", onto(remap)},
        };
        {
            TPeerPipe peer("raster_transform_peer.py", {folder});
            Report(cases, peer, rounds);
        }
        for (const char* name : {"transform-source.rgba", "picture.rgba", "mesh-twirl.txt",
                                 "mesh-bloat.txt", "mesh-fish-eye.txt", "mesh-remap.txt"})
            std::filesystem::remove(folder + "/" + name);
    }
    FinalizeRasterLibrary();
    return 0;
}
