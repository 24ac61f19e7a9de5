// Painting of the vector-object view: a scene of every common kind against pycairo on the
// anti-aliased and the supersampled paths, highlighted and translucent objects, pen widths under
// zoom, line-end shapes, grips and the drawing events.
#include "imaging/views/VLVect.h"

#include "imaging/core/VLCanvas.h"
#include "platform/gfx/Bitmap.h"
#include "platform/ui/Forms.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/views/VectObjects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Makes a 24-bit bitmap of W by H pixels filled with one colour, which the tests draw into and
// then read back byte by byte through Pixel, whose three-bytes-per-pixel step depends on this
// format.
std::unique_ptr<TBitmap> FilledBitmap(int32_t W, int32_t H, TColor Color) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf24bit);
    bitmap->SetSize(W, H);
    bitmap->Canvas()->Brush()->SetColor(Color);
    bitmap->Canvas()->FillRect(Rect(0, 0, W, H));
    return bitmap;
}

// Blue, green, red of a pixel of a 24-bit bitmap.
const uint8_t* Pixel(TBitmap& Bitmap, int32_t X, int32_t Y) {
    // Each row holds three bytes per pixel, so column X starts at byte 3 * X of scan line Y;
    // nothing is bounds-checked, so callers keep X and Y inside the bitmap.
    return static_cast<const uint8_t*>(Bitmap.ScanLine(Y)) + 3 * X;
}

// A pixel counts as painted when some channel lies at least 32 below white: anti-aliased edges
// count from about an eighth covered, so that the half-pixel steps of the supersampled path
// and the exact coverage of the reference weigh alike.
bool Painted(const uint8_t* P) {
    // Only the darkest channel decides, so a pure red pen such as 0x0000C0, with blue and green at
    // 0, counts wherever it lands; for example, channels 255, 255, 230 stay unpainted, while 255,
    // 255, 220 count.
    return *std::min_element(P, P + 3) <= 223;
}

// The scene drawn by pycairo: one primitive a line, in the drawing conventions of the view
// (pixel centres on integer coordinates, boxes from corner pixel to corner pixel).
const char* const CairoScript = R"PY(
import sys, math, cairo
W, H = 400, 300
surface = cairo.ImageSurface(cairo.FORMAT_RGB24, W, H)
cr = cairo.Context(surface)
cr.set_source_rgb(1, 1, 1)
cr.paint()
def rgb(c):
    cr.set_source_rgb((c & 255) / 255, ((c >> 8) & 255) / 255, ((c >> 16) & 255) / 255)
def ellipse_path(x1, y1, x2, y2):
    cr.save()
    cr.translate((x1 + x2) / 2 + 0.5, (y1 + y2) / 2 + 0.5)
    cr.scale(max((x2 - x1) / 2, 0.01), max((y2 - y1) / 2, 0.01))
    cr.arc(0, 0, 1, 0, 2 * math.pi)
    cr.restore()
for line in open(sys.argv[1]):
    f = line.split()
    k = f[0]
    v = [float(x) for x in f[1:8]] if k != 'text' else None
    if k in ('line', 'rect', 'ellipse', 'arc'):
        x1, y1, x2, y2, w, pen = v[0], v[1], v[2], v[3], v[4], int(v[5])
        cr.set_line_width(w)
        if k == 'line':
            cr.move_to(x1 + 0.5, y1 + 0.5); cr.line_to(x2 + 0.5, y2 + 0.5)
            cr.set_line_cap(cairo.LINE_CAP_ROUND if w > 1 else cairo.LINE_CAP_BUTT)
            rgb(pen); cr.stroke()
            continue
        if k == 'arc':
            a1, a2 = float(f[7]), float(f[8])
            cr.save()
            cr.translate((x1 + x2) / 2 + 0.5, (y1 + y2) / 2 + 0.5)
            cr.scale((x2 - x1) / 2, (y2 - y1) / 2)
            cr.arc_negative(0, 0, 1, -a1, -a2)
            cr.restore()
            rgb(pen); cr.stroke()
            continue
        if k == 'rect':
            cr.rectangle(x1 + 0.5, y1 + 0.5, x2 - x1, y2 - y1)
        else:
            ellipse_path(x1, y1, x2, y2)
        fill = int(f[7])
        if fill >= 0:
            rgb(fill); cr.fill_preserve()
        cr.set_line_join(cairo.LINE_JOIN_MITER)
        rgb(pen); cr.stroke()
    elif k == 'poly':
        w, pen, closed, fill = float(f[1]), int(f[2]), f[3] == '1', int(f[4])
        pts = [float(x) + 0.5 for x in f[5:]]
        cr.move_to(pts[0], pts[1])
        for i in range(2, len(pts), 2):
            cr.line_to(pts[i], pts[i + 1])
        if closed:
            cr.close_path()
        if fill >= 0:
            rgb(fill); cr.fill_preserve()
        cr.set_line_width(w); cr.set_line_join(cairo.LINE_JOIN_ROUND)
        rgb(pen); cr.stroke()
    elif k == 'text':
        x, y, size, pen = float(f[1]), float(f[2]), float(f[3]), int(f[4])
        cr.select_font_face('Liberation Sans')
        cr.set_font_size(size)
        rgb(pen)
        cr.move_to(x, y + cr.font_extents()[0])
        cr.show_text(' '.join(f[5:]))
surface.flush()
data = surface.get_data()
stride = surface.get_stride()
with open(sys.argv[2], 'wb') as out:
    out.write(b'P6\n%d %d\n255\n' % (W, H))
    for y in range(H):
        row = data[y * stride:(y + 1) * stride]
        out.write(bytes(b for x in range(W) for b in (row[4 * x + 2], row[4 * x + 1], row[4 * x])))
)PY";

// Holds the objects handed to the view and, in step with them, the text lines that CairoScript
// reads, one primitive per line, each starting with the kind word the script dispatches on.
struct TScene {
    std::vector<TVLVObject> Objects;
    std::ostringstream Lines;
};

// Records a line, box, ellipse or arc in both forms; a negative Fill leaves the brush untouched
// and tells the script to skip filling, while a non-negative one gives the object a solid brush of
// that colour.
void AddShape(TScene& Scene, const char* Name, TVLVObject Object, int32_t Fill) {
    if (Fill >= 0) {
        Object.BrushColor = static_cast<TColor>(Fill);
        Object.BrushStyle = bsSolid;
    }
    // Fields 1 to 6 are read by the script as x1, y1, x2, y2, width and pen; field 7 is the fill,
    // except for arcs, where fields 7 and 8 are the start and end angles.
    Scene.Lines << Name << ' ' << Object.X1 << ' ' << Object.Y1 << ' ' << Object.X2 << ' '
                << Object.Y2 << ' ' << Object.PenWidth << ' ' << Object.PenColor << ' ';
    if (Object.Kind == vlvkArc)
        Scene.Lines << Object.ArcStart << ' ' << Object.ArcEnd << '\n';
    else
        Scene.Lines << Fill << '\n';
    // Moved only after all its fields have been written to the stream.
    Scene.Objects.push_back(std::move(Object));
}

// Writes a poly line only and adds no object; MakeScene pushes the polyline object itself, and the
// two arrowhead polygons have no object of their own because they stand for the end shapes of the
// arrow line.
void AddPoly(TScene& Scene, std::vector<TVLVPoint> Points, bool Closed, int32_t PenWidth,
             TColor Pen, int32_t Fill) {
    // The field order matches the script: width, pen, closed flag as 1 or 0, fill, then x y pairs,
    // each of which the script shifts by half a pixel.
    Scene.Lines << "poly " << PenWidth << ' ' << Pen << ' ' << (Closed ? 1 : 0) << ' ' << Fill;
    for (const TVLVPoint& p : Points)
        Scene.Lines << ' ' << p.X << ' ' << p.Y;
    Scene.Lines << '\n';
}

// Lines of widths 1 and 5, a filled box, a filled ellipse, an arc, a polyline, a line with both
// line-end shapes and a text.
TScene MakeScene() {
    TScene scene;
    // The script's rgb takes red from the low byte, as the view's colours do, so 0x800000 is a
    // blue pen and 0x0000C0 a red one.
    AddShape(scene, "line", MakeObject(vlvkLine, 20, 20, 180, 40, 1, 0x000000), -1);
    AddShape(scene, "line", MakeObject(vlvkLine, 20, 60, 180, 100, 5, 0x800000), -1);
    AddShape(scene, "rect", MakeObject(vlvkBox, 200, 20, 300, 80, 2, 0x0000C0), 0x00FFFF);
    AddShape(scene, "ellipse", MakeObject(vlvkEllipse, 310, 20, 390, 100, 3, 0x008000), 0xFFC0C0);
    // The script negates both angles and draws with arc_negative, so 0 to pi runs from the right
    // end over the top to the left end of the 100 x 80 box.
    TVLVObject arc = MakeObject(vlvkArc, 20, 120, 120, 200, 2, 0x404040);
    arc.ArcStart = 0;
    arc.ArcEnd = 3.141592653589793;
    AddShape(scene, "arc", std::move(arc), -1);

    // The Ref corners repeat the 150,130 to 300,200 extent of the four points, which also matches
    // the object's own corners.
    TVLVObject poly = MakeObject(vlvkPolyline, 150, 130, 300, 200, 2, 0x800080);
    poly.PolyPoints = {{150, 130}, {200, 200}, {250, 130}, {300, 200}};
    poly.RefX1 = 150;
    poly.RefY1 = 130;
    poly.RefX2 = 300;
    poly.RefY2 = 200;
    // An open polyline with no fill; the script strokes it with round joins.
    AddPoly(scene, poly.PolyPoints, false, 2, poly.PenColor, -1);
    scene.Objects.push_back(std::move(poly));

    // Both ends of this line carry a shape; the two closed, filled triangles after it are how the
    // reference draws them, one pointing to x = 20 at the start and one based at x = 200 on the
    // end.
    TVLVObject arrow = MakeObject(vlvkLine, 20, 250, 200, 250, 2, 0x000000);
    arrow.BeginShape = 2;
    arrow.EndShape = 1;
    AddShape(scene, "line", std::move(arrow), -1);
    AddPoly(scene, {{40, 255}, {40, 245}, {20, 250}}, true, 2, 0x000000, 0x000000);
    AddPoly(scene, {{200, 255}, {200, 245}, {180, 250}}, true, 2, 0x000000, 0x000000);

    // The text gets no scene line here: the test writes it once TextTop has found where the view
    // places it, with size 20 to match the font height of -20.
    TVLVObject text = MakeObject(vlvkText, 250, 220, 390, 280, 1, 0x000000);
    text.PenStyle = psClear;
    text.Text = "Hello";
    TVLMarkFont font;
    font.Height = -20;
    font.Weight = 400;
    std::strcpy(font.FaceName, "Liberation Sans");
    text.Font = font;
    scene.Objects.push_back(std::move(text));
    return scene;
}

// Reads a binary PPM as the script writes it, with pixels in red, green, blue order; it fails
// unless the header is P6, exactly W by H with a maximum of 255, and the body holds all W * H * 3
// bytes.
bool ReadPpm(const std::string& Path, int32_t W, int32_t H, std::vector<uint8_t>& Rgb) {
    std::ifstream in(Path, std::ios::binary);
    std::string magic;
    int32_t w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    // Skips the single whitespace byte after the maximum value, where the binary pixel data
    // begins.
    in.get();
    if (magic != "P6" || w != W || h != H || max != 255) return false;
    Rgb.resize(static_cast<size_t>(W) * H * 3);
    in.read(reinterpret_cast<char*>(Rgb.data()), static_cast<std::streamsize>(Rgb.size()));
    return static_cast<size_t>(in.gcount()) == Rgb.size();
}

// Where the text of the scene lands: the vertical offset of a straight, left-aligned text.
int32_t TextTop(const TVLVObject& Text) {
    // Measures the text height with the same face and font height on a scratch canvas, then
    // centres that height in the object's box; for instance, with a measured 23 in the 220 to 280
    // box, (60 - 23) / 2 = 18 in integer division gives a top of 238.
    auto probe = FilledBitmap(10, 10, clWhite);
    TFont& font = *probe->Canvas()->Font();
    font.SetName(u"Liberation Sans");
    font.SetHeight(Text.Font->Height);
    const int32_t h = probe->Canvas()->TextHeight(u"Hello");
    return Text.Y1 + static_cast<int32_t>(std::nearbyint((Text.Y2 - Text.Y1) - h)) / 2;
}

// The anti-aliased drawing interface is switched on as the library's start-up does; each view
// loads it for its lifetime.
class VectPaint : public ::testing::Test {
protected:
    void SetUp() override { InitializeCanvasUnit(); }
};

// Same set-up as VectPaint, parameterised by whether the scene goes through the supersampled path.
class VectPaintScene : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { InitializeCanvasUnit(); }
};

TEST_P(VectPaintScene, MatchesCairo) {
    // Probes for python3 with pycairo and skips instead of failing where it is absent.
    std::string probe;
    if (!RunTool("/usr/bin/python3 -c 'import cairo; print(1)'", probe))
        SV_SKIP_WITHOUT_REFERENCE("python3 with pycairo is not installed");
    const bool supersampled = GetParam();
    // GdiPlusEnabled is a global switch: it is saved here and restored straight after drawing,
    // before any assertion can leave the test early.
    const bool savedGdiPlus = GdiPlusEnabled;
    TVistrelVect view(nullptr);
    TScene scene = MakeScene();
    const TVLVObject& text = scene.Objects.back();
    // The reference puts the baseline one font ascent below this top, so both texts start from the
    // same top edge.
    scene.Lines << "text " << text.X1 << ' ' << TextTop(text) << " 20 0 Hello\n";
    for (const TVLVObject& object : scene.Objects)
        view.AddObject(object);
    // The supersampled run turns GdiPlusEnabled off and anti-aliased drawing on; the other run
    // keeps both as they are.
    if (supersampled) {
        GdiPlusEnabled = false;
        view.SetAntialiasDraw(true);
    }
    auto dest = FilledBitmap(400, 300, clWhite);
    view.DrawObjectsToBitmap(view.GetVLBitmap(), true, -1, true, dest.get());
    GdiPlusEnabled = savedGdiPlus;

    // The script, the scene text and the output image all live in a scratch folder, and the paths
    // are single-quoted for the shell.
    ScratchFolder folder;
    std::ofstream(folder.File("scene.py")) << CairoScript;
    std::ofstream(folder.File("scene.txt")) << scene.Lines.str();
    std::string output;
    ASSERT_TRUE(RunTool("/usr/bin/python3 '" + folder.File("scene.py") + "' '" +
                            folder.File("scene.txt") + "' '" + folder.File("scene.ppm") + "'",
                        output));
    std::vector<uint8_t> reference;
    ASSERT_TRUE(ReadPpm(folder.File("scene.ppm"), 400, 300, reference));
    // Compares which pixels are painted, not their exact colours: both counts pixels painted in
    // both images, either those painted in at least one, and the ratio must reach 0.95, so 9500
    // shared out of 10000 passes.
    int64_t both = 0, either = 0;
    for (int32_t y = 0; y < 300; ++y)
        for (int32_t x = 0; x < 400; ++x) {
            const uint8_t* r = &reference[(static_cast<size_t>(y) * 400 + x) * 3];
            // The PPM stores red, green, blue while Pixel yields blue, green, red; the reference
            // bytes are reversed so that both pixels go to Painted in one layout.
            const uint8_t bgr[3] = {r[2], r[1], r[0]};
            const bool ours = Painted(Pixel(*dest, x, y)), theirs = Painted(bgr);
            both += ours && theirs;
            either += ours || theirs;
        }
    // Rules out two blank images, which would make the ratio 0 / 0.
    ASSERT_GT(either, 0);
    EXPECT_GE(static_cast<double>(both) / static_cast<double>(either), 0.95)
        << both << " of " << either;
}

// Runs MatchesCairo twice, named GdiPlus for false and Supersampled for true.
INSTANTIATE_TEST_SUITE_P(VectPaint, VectPaintScene, ::testing::Values(false, true),
                         [](const auto& Info) { return Info.param ? "Supersampled" : "GdiPlus"; });

TEST_F(VectPaint, HighlightedBoxesAndTheTransparency) {
    struct TCase {
        const char* Name;
        TVLVObjectKind Kind;
        bool Highlight;
        TColor Brush;
        int32_t Transparency;
        TColor Under;
        // Expected blue, green, red inside the box.
        uint8_t B, G, R;
        // Largest allowed difference per channel from the expected B, G, R.
        int32_t Tolerance;
    };
    // The two highlight cases give, per channel, the smaller of brush and picture: a red brush
    // (blue 0, green 0, red 255) over 0x3C7AB4 leaves 0, 0, 0xB4, and a white brush leaves the
    // picture as it was; transparency 128 out of 255 mixes black into white to 255 * 127 / 255 =
    // 127.
    const TCase cases[] = {
        {"highlight red keeps the red channel", vlvkBox, true, 0x0000FF, 255, 0x3C7AB4, 0, 0, 0xB4,
         0},
        {"highlight white changes nothing", vlvkBox, true, 0xFFFFFF, 255, 0x3C7AB4, 0x3C, 0x7A,
         0xB4, 0},
        {"translucent box over white", vlvkBox, false, 0x000000, 128, clWhite, 127, 127, 127, 2},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVistrelVect view(nullptr);
        // The pen gets the brush colour, so the outline cannot shift the colour expected near the
        // corner.
        TVLVObject box = MakeObject(c.Kind, 20, 10, 60, 40, 1, c.Brush);
        box.Highlight = c.Highlight;
        box.BrushColor = c.Brush;
        box.BrushStyle = bsSolid;
        box.Transparency = c.Transparency;
        view.AddObject(box);
        auto dest = FilledBitmap(80, 50, c.Under);
        view.DrawObjectsToBitmap(view.GetVLBitmap(), true, -1, true, dest.get());
        // Checks the middle, a point near the far corner and (21, 11), the pixel just inside the
        // first corner.
        for (const TPoint p : {TPoint{30, 20}, TPoint{50, 35}, TPoint{21, 11}}) {
            const uint8_t* px = Pixel(*dest, p.X, p.Y);
            EXPECT_NEAR(px[0], c.B, c.Tolerance) << p.X << "," << p.Y;
            EXPECT_NEAR(px[1], c.G, c.Tolerance) << p.X << "," << p.Y;
            EXPECT_NEAR(px[2], c.R, c.Tolerance) << p.X << "," << p.Y;
        }
        // Outside the box nothing changes.
        const uint8_t* outside = Pixel(*dest, 70, 45);
        // Only red is checked outside, against the low byte of the colour underneath.
        EXPECT_EQ(outside[2], c.Under & 0xFF);
    }
}

// An off-screen view showing a white 100 x 60 picture at the given zoom from its top-left corner.
std::unique_ptr<TVistrelVect> ZoomedView(double Zoom) {
    // The picture is allocated and filled before Update, and the visible rectangle and zoom tables
    // are refreshed only after the zoom and the origin are final.
    auto view = std::make_unique<TVistrelVect>(nullptr);
    view->OffScreenDrawing = true;
    view->SetBorderStyle(bsNone);
    view->SetBounds(0, 0, 400, 300);
    view->GetVLBitmap()->Allocate(100, 60, TVLPixelFormat::vl24RGB);
    view->GetVLBitmap()->Fill(clWhite);
    view->Update();
    view->SetZoom(Zoom);
    view->SetViewXY(0, 0);
    view->UpdateVisibleRect();
    view->UpdateZoomTables();
    return view;
}

TEST_F(VectPaint, PenWidthFollowsTheZoom) {
    for (const bool zoomWidth : {true, false}) {
        SCOPED_TRACE(zoomWidth);
        auto view = ZoomedView(300);
        view->ZoomObjectsWidth = zoomWidth;
        // Anti-aliasing is off, so every pixel across the line is either dark or white and can be
        // counted exactly.
        view->ObjAntialias = false;
        view->AddObject(MakeObject(vlvkLine, 10, 20, 60, 20, 1, 0x000000));
        auto dest = FilledBitmap(400, 300, clWhite);
        view->DrawObjectsToBitmap(view->GetVLBitmap(), false, -1, false, dest.get());
        // The screen column of bitmap x = 30, partway along the line from 10 to 60.
        const int32_t x = view->BitmapToClientX(30);
        int32_t dark = 0;
        for (int32_t y = 0; y < 300; ++y)
            dark += Pixel(*dest, x, y)[1] < 128;
        // At zoom 300, a 1-pixel pen covers 3 screen rows when ZoomObjectsWidth is on and a single
        // row when it is off.
        EXPECT_EQ(dark, zoomWidth ? 3 : 1);
    }
}

TEST_F(VectPaint, ArrowheadPointsOutwardsAtTheLineStart) {
    TVistrelVect view(nullptr);
    view.ObjAntialias = false;
    TVLVObject line = MakeObject(vlvkLine, 0, 50, 100, 50, 1, 0x000000);
    line.BeginShape = 2;
    line.ShapeLength = 20;
    line.ShapeWidth = 10;
    view.AddObject(line);
    auto dest = FilledBitmap(120, 100, clWhite);
    view.DrawObjectsToBitmap(view.GetVLBitmap(), true, -1, false, dest.get());
    // (20, 55), (20, 45), (0, 50): wide at x = 19, a point at x = 1.
    EXPECT_TRUE(Painted(Pixel(*dest, 19, 54)));
    EXPECT_TRUE(Painted(Pixel(*dest, 19, 46)));
    // (2, 54) lies beside the narrow tip and (21, 54) just past the base, so neither may be
    // painted, although the line itself runs along y = 50.
    EXPECT_FALSE(Painted(Pixel(*dest, 2, 54)));
    EXPECT_FALSE(Painted(Pixel(*dest, 21, 54)));
    // The drawn bounds grow from the line's single row at y = 50 to 45 through 55, half the shape
    // width of 10 on either side.
    const TVLVDrawnBounds& drawn = view.GetObjectRecord(0)->Drawn;
    EXPECT_EQ(drawn.X1, 0);
    EXPECT_EQ(drawn.Y1, 45);
    EXPECT_EQ(drawn.X2, 100);
    EXPECT_EQ(drawn.Y2, 55);
}

TEST_F(VectPaint, GripImageSetsTheGripSize) {
    auto view = ZoomedView(100);
    auto grip = std::make_unique<TBitmap>();
    grip->SetPixelFormat(pf24bit);
    grip->SetSize(16, 12);
    grip->Canvas()->Brush()->SetColor(clRed);
    grip->Canvas()->FillRect(Rect(0, 0, 16, 12));
    view->ObjGripImage()->SetGraphic(std::move(grip));
    view->AddObject(MakeObject(vlvkLine, 30, 30, 80, 30, 1, 0x000000));
    // Grips are only drawn for a selected object.
    view->SelectObject(0);
    auto dest = FilledBitmap(400, 300, clWhite);
    view->DrawObjectGrips(dest->Canvas());
    // Drawing with the image sets the grip size to 8 for this 16 by 12 image.
    EXPECT_EQ(view->ObjGripSize, 8);
    const int32_t gx = view->BitmapToClientX(30), gy = view->BitmapToClientY(30);
    auto red = [&](int32_t X, int32_t Y) {
        const uint8_t* p = Pixel(*dest, X, Y);
        return p[2] == 255 && p[1] == 0 && p[0] == 0;
    };
    // The image is centred on the grip point, covering columns gx - 8 to gx + 7 and rows gy - 6 to
    // gy + 5, so the first pixel past each edge is not red.
    EXPECT_TRUE(red(gx - 8, gy - 6));
    EXPECT_TRUE(red(gx + 7, gy + 5));
    EXPECT_FALSE(red(gx - 9, gy));
    EXPECT_FALSE(red(gx + 8, gy));
    EXPECT_FALSE(red(gx, gy - 7));
}

TEST_F(VectPaint, HandledBeforeEventSkipsTheDrawingButNotTheAfterEvent) {
    TVistrelVect view(nullptr);
    TVLVObject box = MakeObject(vlvkBox, 5, 5, 30, 30, 1, 0x000000);
    box.BrushStyle = bsSolid;
    box.BrushColor = 0x000000;
    view.AddObject(box);
    int32_t after = 0;
    // Setting Handled makes the view skip its own drawing of the object.
    view.OnBeforeDrawObject = [](TObject*, int32_t, TBitmap*, TRect, bool, bool& Handled) {
        Handled = true;
    };
    // The after-event still fires, once, with handle 0 and the object's own rectangle.
    view.OnAfterDrawObject = [&](TObject*, int32_t hobj, TBitmap*, TRect Rect, bool, bool&) {
        EXPECT_EQ(hobj, 0);
        EXPECT_EQ(Rect, (TRect{5, 5, 30, 30}));
        ++after;
    };
    auto dest = FilledBitmap(40, 40, clWhite);
    view.DrawObjectsToBitmap(view.GetVLBitmap(), true, -1, true, dest.get());
    EXPECT_EQ(after, 1);
    EXPECT_FALSE(Painted(Pixel(*dest, 15, 15)));
    // An object handled by the before-event is not counted as drawn.
    EXPECT_EQ(view.DrawnObjectCount(), 0);
}

TEST_F(VectPaint, BitmapObjectWithoutBitmapIsCrossed) {
    TVistrelVect view(nullptr);
    TVLVObject object = MakeObject(vlvkBitmap, 10, 10, 50, 50, 1, 0x000000);
    const int32_t hobj = view.AddObject(object);
    // The object is explicitly given no bitmap.
    view.SetObjBitmap(hobj, nullptr);
    view.ObjAntialias = false;
    auto dest = FilledBitmap(60, 60, clWhite);
    view.DrawObjectsToBitmap(view.GetVLBitmap(), true, -1, false, dest.get());
    // The crossed frame: (30, 30) is where the diagonals cross, (20, 40) lies on the diagonal from
    // (10, 50) to (50, 10), (10, 30) on the left edge, and (30, 20) between the lines stays white.
    EXPECT_TRUE(Painted(Pixel(*dest, 30, 30)));
    EXPECT_TRUE(Painted(Pixel(*dest, 20, 40)));
    EXPECT_TRUE(Painted(Pixel(*dest, 10, 30)));
    EXPECT_FALSE(Painted(Pixel(*dest, 30, 20)));
}

TEST_F(VectPaint, ShadowFallsBesideTheObject) {
    TVistrelVect view(nullptr);
    TVLVObject box = MakeObject(vlvkBox, 10, 10, 40, 40, 1, 0x000000);
    box.BrushColor = clWhite;
    box.BrushStyle = bsSolid;
    box.Shadow = std::make_unique<TVLVSoftShadow>();
    const int32_t hobj = view.AddObject(box);
    // The shadow settings go on the record the view holds, reached through the handle AddObject
    // returned.
    TVLVSoftShadow& shadow = *view.GetObjectRecord(hobj)->Shadow;
    shadow.Enabled = true;
    // With offsets of 6, the shadow covers about 16 to 46 before its blur of radius 2, so (44, 44)
    // falls inside it and (6, 6) does not.
    shadow.OffsetX = 6;
    shadow.OffsetY = 6;
    shadow.Radius = 2;
    auto dest = FilledBitmap(70, 70, clWhite);
    view.DrawObjectsToBitmap(view.GetVLBitmap(), true, -1, true, dest.get());
    EXPECT_LT(Pixel(*dest, 44, 44)[1], 200);    // below and right of the box
    EXPECT_EQ(Pixel(*dest, 6, 6)[1], 255);      // above and left: untouched
    EXPECT_EQ(Pixel(*dest, 25, 25)[1], 255);    // the white fill stays on top
    EXPECT_TRUE(Painted(Pixel(*dest, 10, 25))); // and the outline
}

TEST_F(VectPaint, LabelLineStoresItsLabelBoxAtTheAnchor) {
    TVistrelVect view(nullptr);
    TVLVObject line = MakeObject(vlvkLabelLine, 20, 20, 80, 60, 1, 0x000000);
    line.Text = "AB";
    TVLMarkFont font;
    font.Height = -16;
    std::strcpy(font.FaceName, "Liberation Sans");
    line.Font = font;
    for (const uint8_t atEnd : {uint8_t{0}, uint8_t{1}}) {
        SCOPED_TRACE(static_cast<int>(atEnd));
        line.LabelAtEnd = atEnd;
        // Each anchor uses a fresh view, because the object is added with LabelAtEnd already set.
        TVistrelVect labelled(nullptr);
        labelled.AddObject(line);
        auto dest = FilledBitmap(120, 100, clWhite);
        labelled.DrawObjectsToBitmap(labelled.GetVLBitmap(), true, -1, true, dest.get());
        // LabelBox is read after drawing, and a size above 8 pixels each way rules out an empty
        // box.
        const TRect box = labelled.GetObjectRecord(0)->LabelBox;
        EXPECT_GT(box.Right - box.Left, 8);
        EXPECT_GT(box.Bottom - box.Top, 8);
        if (atEnd == 1) {
            // Anchored at the end, away from the start: it begins at (80, 60).
            EXPECT_EQ(box.Left, 80);
            EXPECT_EQ(box.Top, 60);
        } else {
            // Anchored at the start, away from the end: it ends at (20, 20).
            EXPECT_EQ(box.Right, 20);
            EXPECT_EQ(box.Bottom, 20);
        }
    }
}

TEST_F(VectPaint, BackBufferShowsZoomedObjectsAndGrips) {
    auto view = ZoomedView(200);
    TVLVObject box = MakeObject(vlvkBox, 10, 10, 30, 20, 1, 0x000000);
    box.BrushColor = 0x0000FF;
    box.BrushStyle = bsSolid;
    view->AddObject(box);
    view->SelectObject(0);
    // Grip shape 0 is the square the grip check below reads.
    view->ObjGripShape = 0;
    TVLBitmap backBuffer;
    ASSERT_TRUE(backBuffer.Allocate(400, 300, TVLPixelFormat::vl24RGB));
    ASSERT_NE(backBuffer.GetVclBitmap(), nullptr);
    view->ComposeBackBuffer(backBuffer, false, true, nullptr);
    EXPECT_EQ(view->DrawnObjectCount(), 1);
    TBitmap& shown = *backBuffer.GetVclBitmap();
    // The client position of bitmap point (20, 15), the middle of the 10..30 by 10..20 box.
    const int32_t cx = view->BitmapToClientX(20), cy = view->BitmapToClientY(15);
    const uint8_t* inside = Pixel(shown, cx, cy);
    EXPECT_EQ(inside[2], 255);
    EXPECT_EQ(inside[1], 0);
    // The grip square at the far corner, in the grip brush, blended at alpha 180 over the
    // picture's white.
    const uint8_t* grip =
        Pixel(shown, view->BitmapToClientX(30) + 3, view->BitmapToClientY(20) + 3);
    EXPECT_NEAR(grip[0], 0xBA, 20);
    EXPECT_GT(grip[2], 200);

    // With HideObjectsOnScreen set, a freshly allocated buffer composed again shows the picture's
    // white where the red box was.
    view->HideObjectsOnScreen = true;
    ASSERT_TRUE(backBuffer.Allocate(400, 300, TVLPixelFormat::vl24RGB));
    view->ComposeBackBuffer(backBuffer, false, true, nullptr);
    EXPECT_EQ(Pixel(*backBuffer.GetVclBitmap(), cx, cy)[1], 255);
}

TEST_F(VectPaint, MemosAndCurvedTextsDrawInsideTheirBoxes) {
    struct TCase {
        const char* Name;
        TVLVObjectKind Kind;
        bool Curved;
    };
    for (const TCase c : {TCase{"memo", vlvkMemo, false}, TCase{"curved text", vlvkText, true}}) {
        SCOPED_TRACE(c.Name);
        TVistrelVect view(nullptr);
        TVLVObject text = MakeObject(c.Kind, 40, 30, 160, 80, 1, 0x000000);
        text.PenStyle = psClear;
        text.Text = "WAVES";
        TVLMarkFont font;
        font.Height = -20;
        std::strcpy(font.FaceName, "Liberation Sans");
        text.Font = font;
        if (c.Curved) text.CurvePoints = {{0, 0.8}, {0.5, 0.2}, {1, 0.8}};
        view.AddObject(text);
        auto dest = FilledBitmap(200, 120, clWhite);
        view.DrawObjectsToBitmap(view.GetVLBitmap(), true, -1, true, dest.get());
        int32_t inside = 0, outside = 0;
        for (int32_t y = 0; y < 120; ++y)
            for (int32_t x = 0; x < 200; ++x) {
                // The box grown by the font height: glyphs centred on the curve's ends.
                const bool in = x >= 20 && x <= 180 && y >= 10 && y <= 100;
                (in ? inside : outside) += Painted(Pixel(*dest, x, y));
            }
        // More than 100 painted pixels inside the grown box and none outside it.
        EXPECT_GT(inside, 100);
        EXPECT_EQ(outside, 0);
        // Drawing leaves the object's text as it was.
        EXPECT_EQ(view.GetObjectRecord(0)->Text, "WAVES");
        const TVLVDrawnBounds& drawn = view.GetObjectRecord(0)->Drawn;
        // The drawn bounds must reach at least from 60 to 140, that is, 20 inside each side of the
        // 40..160 box.
        EXPECT_LE(drawn.X1, 60);
        EXPECT_GE(drawn.X2, 140);
    }
}

TEST_F(VectPaint, BitmapObjectsStretchTheirBitmapWithItsOpacity) {
    struct TCase {
        const char* Name;
        int32_t Transparency;
        bool Shadow;
        bool Border;
        uint8_t Green; // inside, over white
    };
    // Transparency 128 mixes the red bitmap into white at about half, so green is 255 - 128 = 127;
    // the third case switches on both the shadow and the border.
    const TCase cases[] = {{"opaque, drawn directly", 255, false, false, 0},
                           {"translucent, drawn directly", 128, false, false, 127},
                           {"opaque, through the work bitmap", 255, true, true, 0}};
    TVLBitmap red(4, 4, TVLPixelFormat::vl24RGB);
    red.Fill(clRed);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TVistrelVect view(nullptr);
        // The box runs from 10 to 29 with a 3-pixel green pen, 0x00FF00, which is red 0, green
        // 255.
        TVLVObject object = MakeObject(vlvkBitmap, 10, 10, 29, 29, 3, 0x00FF00);
        object.Transparency = c.Transparency;
        object.BitmapBorder = c.Border;
        const int32_t hobj = view.AddObject(object);
        view.SetObjBitmap(hobj, &red);
        if (c.Shadow) {
            view.GetObjectRecord(hobj)->Shadow->Enabled = true;
            view.GetObjectRecord(hobj)->Shadow->Radius = 1;
        }
        auto dest = FilledBitmap(50, 50, clWhite);
        view.DrawObjectsToBitmap(view.GetVLBitmap(), true, -1, true, dest.get());
        const uint8_t* inside = Pixel(*dest, 20, 20);
        EXPECT_EQ(inside[2], 255);
        EXPECT_NEAR(inside[1], c.Green, 2);
        // (5, 5) lies outside the box and keeps its white.
        EXPECT_EQ(Pixel(*dest, 5, 5)[1], 255);
        // A border of the pen's width in the pen colour.
        const uint8_t* edge = Pixel(*dest, 11, 20);
        EXPECT_EQ(edge[2] == 0 && edge[1] == 255, c.Border);
    }
}

// Reaches the fast-drawing state that a held mouse button sets.
struct TFastDrawingVect : TVistrelVect {
    TFastDrawingVect() : TVistrelVect(nullptr) {}
    using TVistrelVect::FastDrawTimerTick;
    using TVistrelVect::FFastDrawing;
};

TEST_F(VectPaint, FastDrawingDrawsDirectlyWithoutAntialiasingUntilTheButtonIsUp) {
    TFastDrawingVect view;
    TVLVObject line = MakeObject(vlvkLine, 3, 5, 90, 40, 2, 0x000000);
    TVLVObject text = MakeObject(vlvkText, 5, 50, 120, 90, 1, 0x000000);
    text.PenStyle = psClear;
    text.Text = "HHHH";
    TVLMarkFont font;
    font.Height = -30;
    font.Weight = 700;
    std::strcpy(font.FaceName, "Liberation Sans");
    text.Font = font;
    text.Transparency = 128;
    view.AddObject(line);
    view.AddObject(text);
    // Draws into a fresh bitmap and returns the number of mid-grey pixels (green 41 to 214) in
    // rows above 45, where only the line lies, and the darkest green in rows from 50 on, where
    // only the text lies.
    auto greys = [&] {
        auto dest = FilledBitmap(130, 100, clWhite);
        view.DrawObjectsToBitmap(view.GetVLBitmap(), true, -1, true, dest.get());
        int32_t between = 0, darkestText = 255;
        for (int32_t y = 0; y < 100; ++y)
            for (int32_t x = 0; x < 130; ++x) {
                const uint8_t g = Pixel(*dest, x, y)[1];
                if (y < 45) between += g > 40 && g < 215;
                if (y >= 50) darkestText = std::min<int32_t>(darkestText, g);
            }
        return std::pair(between, darkestText);
    };
    // While fast drawing is on, the line has no grey edge pixels and the half-transparent text
    // comes out near black: neither anti-aliasing nor transparency is applied.
    view.FFastDrawing = true;
    const auto [fastEdges, fastText] = greys();
    EXPECT_EQ(fastEdges, 0);
    EXPECT_LT(fastText, 20);
    // A timer tick ends fast drawing, after which the line's edges show grey and the text blends
    // to about 127, half of white.
    view.FastDrawTimerTick(&view);
    EXPECT_FALSE(view.FastDrawing());
    const auto [edges, textGrey] = greys();
    EXPECT_GT(edges, 20);
    EXPECT_NEAR(textGrey, 127, 3);
}

TEST_F(VectPaint, ExtremeObjectsDrawWithoutFaults) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<TVLVObject> objects;
    // Coordinates of plus or minus 2000000000 lie near the int32 limits, so spans such as X2 - X1
    // lie outside the int32 range.
    objects.push_back(MakeObject(vlvkLine, -2000000000, -2000000000, 2000000000, 2000000000, 3, 0));
    objects.push_back(MakeObject(vlvkBox, 2000000000, 5, -2000000000, 2000000000, 1000, 0xFF));
    TVLVObject arc = MakeObject(vlvkArc, 5, 5, 60, 60, 1, 0);
    // A NaN start angle and an infinite end angle.
    arc.ArcStart = nan;
    arc.ArcEnd = std::numeric_limits<double>::infinity();
    objects.push_back(std::move(arc));
    TVLVObject arrow = MakeObject(vlvkLine, 10, 10, 10, 10, 1, 0);
    arrow.BeginShape = 2;
    // A zero-length line with a negative shape length and a huge shape width.
    arrow.ShapeLength = -2000000000;
    arrow.ShapeWidth = 2000000000;
    objects.push_back(std::move(arrow));
    TVLVObject curve = MakeObject(vlvkText, 0, 0, 50, 50, 1, 0);
    curve.Text = "abc";
    // Curve points with NaN in each coordinate.
    curve.CurvePoints = {{nan, 0}, {1, nan}, {0.5, 0.5}};
    curve.Transparency = 100;
    objects.push_back(std::move(curve));
    TVLVObject poly = MakeObject(vlvkPolyline, 0, 0, 50, 50, 2, 0);
    poly.PolyPoints = {{0, 0}, {2000000000, -2000000000}, {5, 5}};
    poly.RefX1 = 0;
    poly.RefX2 = 1;
    objects.push_back(std::move(poly));
    // Every case is run with shadows both off and on, since the shadow path draws each object
    // again.
    for (const bool shadowed : {false, true}) {
        SCOPED_TRACE(shadowed);
        TVistrelVect view(nullptr);
        for (const TVLVObject& object : objects) {
            const int32_t hobj = view.AddObject(object);
            view.GetObjectRecord(hobj)->Shadow->Enabled = shadowed;
        }
        auto dest = FilledBitmap(80, 60, clWhite);
        view.DrawObjectsToBitmap(view.GetVLBitmap(), true, -1, true, dest.get());
        // Every object, however extreme, must still count as drawn.
        EXPECT_EQ(view.DrawnObjectCount(), static_cast<int32_t>(objects.size()));
    }
}

} // namespace

// A repaint asked for by InvalidateClientRect composes the objects again: one moved into view
// behind the view's back shows, although the last composition drew none.
TEST_F(VectPaint, AnObjectMovedIntoViewShowsAfterARepaintIsAskedFor) {
    TForm form(nullptr);
    form.SetBounds(0, 0, 200, 150);
    auto* view = new TVistrelVect(&form);
    view->SetBorderStyle(bsNone);
    view->SetScrollBars(ssNone);
    view->SetParent(&form);
    view->SetBounds(0, 0, 100, 60);
    view->Handle();
    ASSERT_TRUE(view->GetVLBitmap()->Allocate(100, 60, TVLPixelFormat::vl24RGB));
    view->GetVLBitmap()->Fill(clWhite);
    view->Update();
    // The box starts at 300..320, outside both the 100 x 60 picture and the client area, so the
    // first paint draws no object.
    TVLVObject box = MakeObject(vlvkBox, 300, 300, 320, 320, 1, 0x000000);
    box.BrushColor = 0x0000FF;
    box.BrushStyle = bsSolid;
    view->AddObject(box);
    view->Paint();
    EXPECT_EQ(view->DrawnObjectCount(), 0);

    // The record is changed in place without telling the view; only the InvalidateClientRect over
    // the whole client area brings on a new composition.
    TVLVObject& moved = *view->GetObjectRecord(0);
    moved.X1 = moved.Y1 = 10;
    moved.X2 = moved.Y2 = 30;
    view->InvalidateClientRect(TRect{0, 0, 100, 60});
    view->Paint();
    EXPECT_EQ(view->DrawnObjectCount(), 1);
    // Read from the back buffer at the centre of the moved box, (20, 20), which must be pure red.
    const uint8_t* inside =
        Pixel(*view->GetBackBuffer(), view->BitmapToClientX(20), view->BitmapToClientY(20));
    EXPECT_EQ(inside[2], 255);
    EXPECT_EQ(inside[1], 0);
}
