// The vector map: bilinear reads and writes, merging and trimmed bounds against numpy, and the
// mesh file (layout read back with Python's struct, damaged and hostile files refused with the
// map unchanged, a bounded fuzz loop).
#include "RasterTesting.h"

#include "raster/RasterVectorMaps.h"

#include "tests/imaging/core/FuzzBuffers.h"

#include <fstream>
#include <functional>
#include <random>
#include <sstream>

using namespace raster;

namespace {

using VectorMaps = RasterTest;

// Runs Call and returns the text of the library Exception it throws, or "no exception" when it
// returns normally; any other exception type passes through to the test.
std::string Message(const std::function<void()>& Call) {
    try {
        Call();
    } catch (const Exception& e) {
        return Utf8FromStr(e.Message());
    }
    return "no exception";
}

// Copies the cells in row order, Width() times Height() of them, with the count taken in 64 bits;
// a map whose GetVectors() is null gives an empty vector, so an empty map compares equal to {}.
std::vector<TFixedVector> Vectors(TVectorMap& M) {
    const TFixedVector* v = M.GetVectors();
    return v == nullptr ? std::vector<TFixedVector>{}
                        : std::vector<TFixedVector>(v, v + int64_t{M.Width()} * M.Height());
}

// Sets every cell, row by row, to two raw 16.16 components drawn evenly from [-Range, Range]; the
// fixed order means one seed always gives the same map.
void Fill(TVectorMap& M, std::mt19937& Random, int32_t Range) {
    std::uniform_int_distribution<int32_t> value(-Range, Range);
    for (int32_t y = 0; y < M.Height(); ++y)
        for (int32_t x = 0; x < M.Width(); ++x)
            M.SetFixedVector(x, y, {value(Random), value(Random)});
}

// Reads the whole file as raw bytes, with no newline translation, so byte offsets and sizes match
// what is on disk.
std::string ReadAll(const std::filesystem::path& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Converts a filesystem path to the library's String through UTF-8, which is the form SaveToFile
// and LoadFromFile take here.
String Name(const std::filesystem::path& Path) {
    return StrFromUtf8(Path.string());
}

TEST_F(VectorMaps, BilinearReadsAndWrites) {
    TVectorMap m;
    m.SetSize(5, 4);
    // A map sized by SetSize starts with every cell zero, down to the last cell (4, 3).
    EXPECT_EQ(m.GetFixedVector(4, 3), (TFixedVector{0, 0}));
    m.SetFixedVector(2, 3, {Fixed(4), Fixed(-8)});
    m.SetFixedVector(3, 3, {Fixed(8), Fixed(8)});
    m.SetFixedVector(4, 3, {Fixed(6), 7});
    EXPECT_EQ(m.GetFixedVectorX(Fixed(2), Fixed(3)), (TFixedVector{Fixed(4), Fixed(-8)}));
    // 0x28000 is 2.5 in 16.16, halfway between cells (2, 3) and (3, 3), so each component is the
    // mean: X (4 + 8) / 2 = 6 and Y (-8 + 8) / 2 = 0.
    EXPECT_EQ(m.GetFixedVectorX(0x28000, Fixed(3)), (TFixedVector{Fixed(6), 0}));
    EXPECT_EQ(m.GetFixedVectorX(0x48000, 0x38000), (TFixedVector{Fixed(6), 7})); // last cell
    // The unchecked read gives a zero vector for a position past the right edge (x = 5 in a map 5
    // wide) and for a negative one.
    EXPECT_EQ(m.GetFixedVectorX(Fixed(5), 0), (TFixedVector{}));
    EXPECT_EQ(m.GetFixedVectorX(-1, 0), (TFixedVector{}));
    EXPECT_EQ(m.GetFloatVectorF(2.5f, 3.0f), (TFloatVector{6.0f, 0.0f}));
    // Outside neighbours count as zero in the checked read.
    m.SetFixedVector(0, 0, {Fixed(2), Fixed(2)});
    // -0x8000 is x = -0.5: half the weight falls on the outside neighbour at -1, counted as zero,
    // and half on cell (0, 0) with (2, 2), giving (1, 1).
    EXPECT_EQ(m.GetFixedVectorXS(-0x8000, 0), (TFixedVector{Fixed(1), Fixed(1)}));
    EXPECT_EQ(m.GetFloatVectorFS(-0.5f, 0.0f), (TFloatVector{1.0f, 1.0f}));
    EXPECT_EQ(m.GetFixedVectorS(-1, 0), (TFixedVector{}));
    // The float read divides the raw 16.16 value by 65536, so the raw Y of 7 reads as 7 / 65536.
    EXPECT_EQ(m.GetFloatVectorS(4, 3), (TFloatVector{6.0f, 7 / 65536.0f}));
    // Both checked writes fall outside the map (x = 5 in width 5, y = -1), so they change nothing;
    // the bounds still span cells (0, 0) to (4, 3), the whole map.
    m.SetFixedVectorS(5, 0, {1, 1});
    m.SetFloatVectorS(0, -1, {1, 1});
    EXPECT_EQ(m.GetTrimmedBounds(), (TRect{0, 0, 5, 4}));

    // A write at a whole position moves that cell (almost all the way: weights end at 65535)
    // and leaves its neighbours.
    TVectorMap w;
    w.SetSize(4, 4);
    // Writes at the whole position (1, 1), so all the weight goes to that one cell, and the bounds
    // below cover that cell alone.
    w.SetFixedVectorX(Fixed(1), Fixed(1), {Fixed(100), Fixed(-100)});
    const TFixedVector c = w.GetFixedVector(1, 1);
    EXPECT_NEAR(c.X, Fixed(100), 400);
    EXPECT_NEAR(c.Y, Fixed(-100), 400);
    EXPECT_EQ(w.GetTrimmedBounds(), (TRect{1, 1, 2, 2}));
    // At (1.5, 1.5) the write is shared among four cells, so part of it reaches (2, 2).
    w.SetFloatVectorF(1.5f, 1.5f, {4.0f, 4.0f});
    EXPECT_GT(w.GetFixedVector(2, 2).X, 0);
    // The checked write keeps to the map at its edges.
    w.Clear();
    // Writes at x = -0.5, y = 3.5 in a 4 by 4 map: three of the four neighbours (x = -1 or y = 4)
    // lie outside and are skipped, so only cell (0, 3) changes.
    w.SetFixedVectorXS(-0x8000, Fixed(3) + 0x8000, {Fixed(8), Fixed(8)});
    EXPECT_EQ(w.GetTrimmedBounds(), (TRect{0, 3, 1, 4}));
    // At x = -1.5 both columns (-2 and -1) are outside, and at x = 4.0 in width 4 they are 4 and
    // 5, so neither write touches the map and the bounds stay as they were.
    w.SetFloatVectorFS(-1.5f, 0.0f, {1.0f, 1.0f});
    w.SetFloatVectorFS(4.0f, 0.0f, {1.0f, 1.0f});
    EXPECT_EQ(w.GetTrimmedBounds(), (TRect{0, 3, 1, 4}));
}

TEST_F(VectorMaps, MergeRefusesEmptyMapsAndClipsTheSource) {
    TVectorMap base, src, empty;
    base.SetSize(2, 2);
    src.SetSize(3, 3);
    for (int32_t i = 0; i < 9; ++i)
        src.SetFixedVector(i % 3, i / 3, {1, 1});
    // Both argument orders are checked: an empty source and an empty base each raise their own
    // message.
    EXPECT_EQ(Message([&] { base.Merge(0, 0, empty, {0, 0, 1, 1}); }), "Src is empty!");
    EXPECT_EQ(Message([&] { empty.Merge(0, 0, src, {0, 0, 1, 1}); }), "Base is empty!");
    // Placed at (1, 1), the 3 by 3 source overlaps the 2 by 2 base only at cell (1, 1), which
    // becomes (1, 1); the clipped rest is dropped and the other three cells stay zero.
    base.Merge(1, 1, src, src.BoundsRect());
    EXPECT_EQ(Vectors(base), (std::vector<TFixedVector>{{0, 0}, {0, 0}, {0, 0}, {1, 1}}));
    // A custom merge into one cell: the progression point does not move.
    src.SetVectorCombineMode(vcmCustom);
    std::vector<TFixedVector> points;
    src.OnVectorCombine = [&](const TFixedVector&, const TFixedVector& P, TFixedVector&) {
        points.push_back(P);
    };
    // The rect is one column wide and two rows tall: with one column the x of the progression
    // point stays at -0x10000, and over two rows y steps by 2 / (2 - 1) from -1 to +1 in 16.16,
    // matching step() in the numpy script below.
    base.Merge(0, 0, src, {0, 0, 1, 2});
    EXPECT_EQ(points, (std::vector<TFixedVector>{{-0x10000, -0x10000}, {-0x10000, 0x10000}}));
    // A map merged into itself reads its cells as they were.
    TVectorMap self;
    self.SetSize(4, 1);
    for (int32_t x = 0; x < 4; ++x)
        self.SetFixedVector(x, 0, {x + 1, 0});
    // Cells 1 to 3 gain the old value of the cell on their left: 2 + 1 = 3, 3 + 2 = 5, 4 + 3 = 7.
    // Reading already-updated cells would have given 6 and 10 instead; the source column past the
    // right edge is clipped.
    self.Merge(1, 0, self, self.BoundsRect());
    EXPECT_EQ(Vectors(self), (std::vector<TFixedVector>{{1, 0}, {3, 0}, {5, 0}, {7, 0}}));
}

TEST_F(VectorMaps, MergeMatchesNumpySlicing) {
    if (!PythonHas("numpy")) SV_SKIP_WITHOUT_REFERENCE("python3-numpy is missing");
    struct Case {
        int32_t X, Y;
        TRect SrcRect;
    };
    // The offsets and source rects run past each side of both maps, so clipping is tested on the
    // base and on the source at once.
    const Case cases[] = {{-2, -1, {1, 0, 6, 4}},   {-3, 2, {0, 1, 5, 5}}, {3, -2, {2, 2, 7, 7}},
                          {-1, -4, {-2, -1, 4, 9}}, {2, 1, {0, 0, 1, 6}},  {-6, 0, {0, 0, 9, 9}}};
    std::mt19937 random(11);
    ScratchFolder folder;
    std::ostringstream input;
    std::vector<std::vector<TFixedVector>> ours;
    for (const Case& c : cases)
        for (const TVectorCombineMode mode : {vcmAdd, vcmReplace, vcmCustom}) {
            TVectorMap base, src;
            base.SetSize(7, 6);
            src.SetSize(6, 7);
            Fill(base, random, 1 << 20);
            Fill(src, random, 1 << 20);
            // One line per case: the offset, the rect and the mode as an int, then the 7 by 6 base
            // and the 6 by 7 source, each cell as raw X and Y; the script reads 0 as add and 1 as
            // replace, so the enum's order matters.
            input << c.X << ' ' << c.Y << ' ' << c.SrcRect.Left << ' ' << c.SrcRect.Top << ' '
                  << c.SrcRect.Right << ' ' << c.SrcRect.Bottom << ' ' << int(mode);
            for (TVectorMap* m : {&base, &src})
                for (const TFixedVector& v : Vectors(*m))
                    input << ' ' << v.X << ' ' << v.Y;
            input << '\n';
            src.SetVectorCombineMode(mode);
            // Uses each argument differently (B minus F, twice F's Y) so that swapping the source
            // and base cells, or dropping P, changes the result; the script applies the same
            // formula.
            src.OnVectorCombine = [](const TFixedVector& F, const TFixedVector& P,
                                     TFixedVector& B) {
                B = {B.X - F.X + P.X, 2 * F.Y + P.Y};
            };
            // Values drawn within ±2^20 keep 2 * F.Y + P.Y and the sums well inside int32, while
            // the script works in int64, so no wrap can make both sides agree by chance.
            base.Merge(c.X, c.Y, src, c.SrcRect);
            ours.push_back(Vectors(base));
        }
    WriteFileBytes(folder.Path() / "cases.txt", input.str());
    std::string output;
    ASSERT_TRUE(
        RunPython("import sys\nimport numpy as np\n"
                  "def step(n): return 0 if n < 2 else round(float(np.float32(2) / np.float32(n - "
                  "1)) * 65536)\n"
                  "for line in open(sys.argv[1] + '/cases.txt'):\n"
                  "    v = [int(t) for t in line.split()]\n"
                  "    x, y, l, t, r, b, mode = v[:7]\n"
                  "    base = np.array(v[7:7 + 84], dtype=np.int64).reshape(6, 7, 2)\n"
                  "    src = np.array(v[7 + 84:], dtype=np.int64).reshape(7, 6, 2)\n"
                  "    l, t, r, b = max(l, 0), max(t, 0), min(r, 6), min(b, 7)\n"
                  "    w, h = max(r - l, 0), max(b - t, 0)\n"
                  "    x0, y0, x1, y1 = max(x, 0), max(y, 0), min(x + w, 7), min(y + h, 6)\n"
                  "    if x1 > x0 and y1 > y0:\n"
                  "        s = src[t + y0 - y:t + y1 - y, l + x0 - x:l + x1 - x]\n"
                  "        d = base[y0:y1, x0:x1]\n"
                  "        if mode == 0: d += s\n"
                  "        elif mode == 1: d[...] = s\n"
                  "        else:\n"
                  "            px = -65536 + step(x1 - x0) * np.arange(x1 - x0)\n"
                  "            py = -65536 + step(y1 - y0) * np.arange(y1 - y0)\n"
                  "            d[..., 0] = d[..., 0] - s[..., 0] + px[None, :]\n"
                  "            d[..., 1] = 2 * s[..., 1] + py[:, None]\n"
                  "    print(' '.join(str(int(n)) for n in base.reshape(-1)))\n",
                  "'" + folder.Path().string() + "'", output));
    std::istringstream lines(output);
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(i);
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        std::istringstream words(line);
        // Each output line holds one case's base in row order, X then Y per cell, the same order
        // Vectors gives.
        for (const TFixedVector& v : ours[i]) {
            int64_t x = 0, y = 0;
            ASSERT_TRUE(words >> x >> y);
            EXPECT_EQ(v.X, x);
            EXPECT_EQ(v.Y, y);
        }
    }
}

TEST_F(VectorMaps, TrimmedBoundsMatchNumpy) {
    if (!PythonHas("numpy")) SV_SKIP_WITHOUT_REFERENCE("python3-numpy is missing");
    std::mt19937 random(5);
    ScratchFolder folder;
    std::ostringstream input;
    std::vector<TRect> ours;
    for (int i = 0; i < 60; ++i) {
        TVectorMap m;
        // Sides run from 1 to 9 and at most four cells are written with X in 0 to 2 and Y in 0 to
        // 1, so many writes are zero or repeat a cell, and some maps stay all zero.
        m.SetSize(1 + static_cast<int32_t>(random() % 9), 1 + static_cast<int32_t>(random() % 9));
        for (int k = static_cast<int>(random() % 5); k > 0; --k)
            m.SetFixedVector(
                static_cast<int32_t>(random() % m.Width()),
                static_cast<int32_t>(random() % m.Height()),
                {static_cast<TFixed>(random() % 3), static_cast<TFixed>(random() % 2)});
        input << m.Width() << ' ' << m.Height();
        for (const TFixedVector& v : Vectors(m))
            input << ' ' << v.X << ' ' << v.Y;
        input << '\n';
        ours.push_back(m.GetTrimmedBounds());
    }
    WriteFileBytes(folder.Path() / "maps.txt", input.str());
    std::string output;
    // The script finds the smallest box around cells with any nonzero component, with right and
    // bottom exclusive, and prints 0 0 0 0 when there are none.
    ASSERT_TRUE(RunPython("import sys\nimport numpy as np\n"
                          "for line in open(sys.argv[1] + '/maps.txt'):\n"
                          "    v = [int(t) for t in line.split()]\n"
                          "    m = np.array(v[2:]).reshape(v[1], v[0], 2)\n"
                          "    ys, xs = np.nonzero((m != 0).any(axis=2))\n"
                          "    if len(xs) == 0: print(0, 0, 0, 0)\n"
                          "    else: print(xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)\n",
                          "'" + folder.Path().string() + "'", output));
    std::istringstream words(output);
    for (const TRect& r : ours) {
        TRect expected;
        ASSERT_TRUE(words >> expected.Left >> expected.Top >> expected.Right >> expected.Bottom);
        EXPECT_EQ(r, expected);
    }
    TVectorMap empty;
    // A map that was never sized also trims to an empty rect.
    EXPECT_EQ(empty.GetTrimmedBounds(), (TRect{}));
}

TEST_F(VectorMaps, MeshFileLayoutAndRoundTrip) {
    ScratchFolder folder;
    const auto file = folder.Path() / "mesh.msh";
    TVectorMap m;
    m.SetSize(2, 1);
    // 300.3 pixels: more than a float's fraction bits can hold in 16.16.
    const TFixedVector far{19680461, -Fixed(2) - 0x4000};
    m.SetFixedVector(0, 0, far);
    m.SetFixedVector(1, 0, {0x8000, 0x18000});
    m.SaveToFile(Name(file));
    EXPECT_EQ(m.GetFixedVector(0, 0), far); // the map keeps its own values
    const std::string bytes = ReadAll(file);
    // 56 bytes: a 32-byte header (width at 24, height at 28, as the damaged-file test writes
    // them), two cells of two 4-byte floats, and 8 trailing zero bytes.
    ASSERT_EQ(bytes.size(), 56u);
    // The layout is checked only when Python exists; the round trip below always runs.
    if (ToolExists(Python)) {
        std::string output;
        ASSERT_TRUE(RunPython("import struct, sys\n"
                              "b = open(sys.argv[1], 'rb').read()\n"
                              "print(struct.unpack('<I', b[0:4])[0], b[4:20].decode('utf-16-le'),\n"
                              "      *struct.unpack('<3i4f', b[20:48]), b[48:] == bytes(8))\n",
                              "'" + file.string() + "'", output));
        EXPECT_EQ(output, "33554432 yfqLhseM 2 2 1 300.29998779296875 -2.25 0.5 1.5 True\n");
    }
    TVectorMap loaded;
    loaded.LoadFromFile(Name(file));
    ASSERT_EQ(loaded.Width(), 2);
    ASSERT_EQ(loaded.Height(), 1);
    // The file holds pixels as floats, so X comes back as the float nearest 300.3 converted to
    // 16.16, not as the raw value saved; Y's -2.25 survives exactly.
    EXPECT_EQ(loaded.GetFixedVector(0, 0).X, Fixed(300.29998779296875f));
    EXPECT_EQ(loaded.GetFixedVector(0, 0).Y, far.Y);
    EXPECT_EQ(loaded.GetFixedVector(1, 0), (TFixedVector{0x8000, 0x18000}));
    // A save that cannot create its file leaves nothing behind and the map as it was.
    EXPECT_THROW(m.SaveToFile(Name(folder.Path() / "missing" / "mesh.msh")), Exception);
    EXPECT_EQ(m.GetFixedVector(0, 0), far);
}

TEST_F(VectorMaps, DamagedFilesLeaveTheMapUnchanged) {
    ScratchFolder folder;
    TVectorMap valid;
    valid.SetSize(3, 2);
    std::mt19937 random(9);
    Fill(valid, random, 1 << 22);
    const auto good = folder.Path() / "good.msh";
    valid.SaveToFile(Name(good));
    const std::string sample = ReadAll(good);

    // Builds the first 32 bytes from a real file, with the eight magic letters at the even bytes 4
    // to 18 (the low bytes of UTF-16 characters) and the sides at 24 and 28.
    const auto header = [&](std::string Magic, int32_t W, int32_t H) {
        std::string b = sample.substr(0, 32);
        for (size_t i = 0; i < 8; ++i)
            b[4 + 2 * i] = Magic[i];
        std::memcpy(b.data() + 24, &W, 4);
        std::memcpy(b.data() + 28, &H, 4);
        return b;
    };
    const std::string vectors = sample.substr(32);
    const struct {
        const char* Name;
        std::string Bytes;
        const char* Message; // nullptr: loads
    } cases[] = {
        {"upper-case magic", header("YFQLHSEM", 3, 2) + vectors, nullptr},
        {"one letter off", header("yfqLhseN", 3, 2) + vectors,
         "Bad format - Photoshop .msh expected!"},
        {"huge sides in 40 bytes", header("yfqLhseM", 100000, 100000) + std::string(8, '\0'),
         "Stream read error"},
        {"sides whose product wraps", header("yfqLhseM", 65536, 65536) + vectors,
         "Stream read error"},
        {"zero width", header("yfqLhseM", 0, 2) + vectors, "Bad format - Photoshop .msh expected!"},
        {"negative height", header("yfqLhseM", 3, -2) + vectors,
         "Bad format - Photoshop .msh expected!"},
        {"truncated vectors", sample.substr(0, 32 + 47), "Stream read error"},
        {"truncated header", sample.substr(0, 31), "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto path = folder.Path() / "case.msh";
        WriteFileBytes(path, c.Bytes);
        TVectorMap m;
        // A 1 by 1 map holding (5, 6) makes any change by a failed load visible.
        m.SetSize(1, 1);
        m.SetFixedVector(0, 0, {5, 6});
        const std::string message = Message([&] { m.LoadFromFile(Name(path)); });
        if (c.Message == nullptr) {
            EXPECT_EQ(message, "no exception");
            EXPECT_EQ(Vectors(m), Vectors(valid));
        } else {
            EXPECT_EQ(message, c.Message);
            EXPECT_EQ(m.Width(), 1);
            EXPECT_EQ(Vectors(m), (std::vector<TFixedVector>{{5, 6}}));
        }
    }
    TVectorMap m;
    EXPECT_EQ(Message([&] { m.LoadFromFile(Name(folder.Path() / "none.msh")); }),
              "File not found!");
}

TEST_F(VectorMaps, FuzzedMeshFiles) {
    ScratchFolder folder;
    TVectorMap valid;
    valid.SetSize(4, 3);
    std::mt19937 random(13);
    Fill(valid, random, 1 << 22);
    const auto path = folder.Path() / "fuzz.msh";
    valid.SaveToFile(Name(path));
    const std::string text = ReadAll(path);
    const std::vector<uint8_t> sample(text.begin(), text.end());
    FuzzParser(
        sample,
        [&](const uint8_t* Data, int32_t Length) {
            WriteFileBytes(path, std::string(reinterpret_cast<const char*>(Data), Length));
            TVectorMap m;
            m.SetSize(1, 1);
            try {
                m.LoadFromFile(Name(path));
                // A successful load must never claim more cells than the file's bytes can hold (32
                // header bytes plus 8 per cell); the check on >= 0 catches a product that
                // overflowed.
                ASSERT_GE(int64_t{m.Width()} * m.Height() * 8 + 32, 0);
                ASSERT_LE(int64_t{m.Width()} * m.Height() * 8 + 32, Length);
            } catch (const Exception&) {
                // A failed load keeps the 1 by 1 size set above.
                ASSERT_EQ(m.Width(), 1);
            }
        },
        1500);
}

} // namespace
