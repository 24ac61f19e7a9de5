// Writes the seeds of the formats only this library writes (layers streams, raw dumps,
// annotation blocks) and of the metadata blocks its writers make, with the option bytes their
// fuzz targets expect. Usage: fuzz_seed_writer OUTDIR (the target folders must exist).
#include "fuzz/FuzzTargets.h"

#include "imaging/core/VLImagingAnnot.h"
#include "imaging/core/VLMarkerList.h"
#include "imaging/formats/VLPsdWriter.h"
#include "imaging/io/VLExif.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/view/VistrelView.h"
#include "imaging/views/VLVect.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using enum TVLPixelFormat;

// Set once in main before any seed function runs; every seed path starts with it, followed by the
// target folder and the file name.
std::string OutDir;

void WriteSeed(const std::string& Target, const std::string& Name,
               const std::vector<uint8_t>& Bytes, const std::vector<uint8_t>& Prefix = {}) {
    // The target folder is never created here, so it must already exist; if the file can't be
    // opened, the stream stays in a failed state and both writes below do nothing, with no error
    // reported.
    std::ofstream out(OutDir + "/" + Target + "/" + Name, std::ios::binary);
    // The prefix goes first, so a fuzz target reads its option bytes ahead of the payload, for
    // example the single byte 1 in front of the EXIF seed.
    out.write(reinterpret_cast<const char*>(Prefix.data()),
              static_cast<std::streamsize>(Prefix.size()));
    out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
}

// Copies the stream's whole content, from Memory() for GetSize() bytes, whatever the current
// position, so a stream just written can be copied again for a second target.
std::vector<uint8_t> Bytes(TMemoryStream& Stream) {
    const auto* data = static_cast<const uint8_t*>(Stream.Memory());
    return {data, data + Stream.GetSize()};
}

// Gradients in any format; a palette for the indexed ones.
void Fill(TVLBitmap& Bitmap, int32_t W, int32_t H, TVLPixelFormat Format, bool Alpha) {
    // Every byte of each row gets (i*7 + y*13) truncated to eight bits, whatever the format; for
    // example row 1, byte 2 gets 27. Loops to GetRowLen, so any row padding is filled as well.
    Bitmap.Allocate(W, H, Format);
    for (int32_t y = 0; y < H; ++y) {
        uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t i = 0; i < Bitmap.GetRowLen(); ++i)
            row[i] = static_cast<uint8_t>(i * 7 + y * 13);
    }
    // Palette entry i is (i, 255-i, i*3 mod 256); for example, entry 100 gets (100, 155, 44).
    if (Format == vl8p)
        for (int32_t i = 0; i < 256; ++i)
            Bitmap.SetPaletteColor(i, TVLRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
    if (Alpha) {
        // Alpha value is x*9 + y, so each pixel gets its own value and the channel is not uniform;
        // the flag is cleared only after the values are written.
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x)
                Bitmap.GetAlphaChannel()->GetScanline(y)[x] = static_cast<uint8_t>(x * 9 + y);
        Bitmap.GetAlphaChannel()->Full = false;
    }
}

// Builds a three-layer view: a 13x9 RGB base, a 7x5 RGB layer with alpha at PosX -3 with a name
// and two bytes of user data, and a 6x4 grey mask layer.
void LayersSeeds() {
    TVistrelView view(nullptr);
    view.GetIO();
    Fill(*view.GetVLBitmap(), 13, 9, vl24RGB, false);
    view.AddLayer();
    Fill(*view.GetVLBitmap(), 7, 5, vl24RGB, true);
    view.GetLayer(1)->PosX = -3;
    view.GetLayer(1)->Name = "layer";
    view.GetLayer(1)->SetUserData("\x01\x02", 2);
    view.AddLayer();
    Fill(*view.GetVLBitmap(), 6, 4, vl8g, false);
    view.GetLayer(2)->IsMask = true;
    // The current layer is reset to the base before saving.
    view.SetCurrentLayer(0);
    // The same view is saved once per entry; -1 gives the raw seed, the others the library format
    // constants. Each result goes to both the layers and the detect targets.
    const std::pair<const char*, int32_t> formats[] = {
        {"raw", -1}, {"png", ffPNG}, {"bmp", ffBMP}, {"tiff", ffTIFF}, {"jpeg", ffJPEG}};
    for (const auto& [name, format] : formats) {
        TMemoryStream stream;
        view.SaveLayersToStream(stream, format);
        WriteSeed("layers", std::string(name) + ".lyr", Bytes(stream));
        WriteSeed("detect", std::string(name) + ".lyr", Bytes(stream));
    }
}

// Even lengths are read from a buffer, odd ones from a stream: every dump goes both ways.
void RawDumpSeeds() {
    // Eight formats, each with and without alpha, make sixteen 5x3 bitmaps and thirty-two files.
    const std::pair<const char*, TVLPixelFormat> formats[] = {
        {"1g", vl1g},       {"8p", vl8p},       {"8g", vl8g},       {"16g", vl16g},
        {"24rgb", vl24RGB}, {"32rgb", vl32RGB}, {"48rgb", vlRGB48}, {"cmyk", vlCMYK}};
    for (const auto& [name, format] : formats)
        for (const bool alpha : {false, true}) {
            TVLBitmap bitmap;
            Fill(bitmap, 5, 3, format, alpha);
            std::vector<uint8_t> dump(static_cast<size_t>(bitmap.GetRawSize()));
            bitmap.SaveRaw(dump.data(), nullptr);
            const std::string base = std::string(name) + (alpha ? "-alpha" : "");
            // A dump of 45 bytes becomes 46 for .buffer and 47 for .stream; one of 44 stays 44 and
            // becomes 45, so the buffer seed always has an even length and the stream seed an odd
            // one.
            if (dump.size() % 2 == 1) dump.push_back(0);
            WriteSeed("rawdump", base + ".buffer", dump);
            dump.push_back(0);
            WriteSeed("rawdump", base + ".stream", dump);
        }
}

void AnnotationSeeds() {
    TVLImagingAnnot annot;
    // Eight marks share the same bounds, points and text; only type 1 also carries a 4x3 RGB
    // image.
    for (const uint32_t type : {1u, 3u, 4u, 7u, 8u, 9u, 10u, 5u}) {
        auto mark = std::make_unique<TVLImagingObject>();
        mark->Attributes.MarkType = type;
        mark->Attributes.Right = 40;
        mark->Attributes.Bottom = 30;
        mark->Points = {{1, 2}, {30, 4}, {12, 25}};
        mark->Text = "note";
        if (type == 1) {
            mark->Image = std::make_unique<TVLBitmap>();
            Fill(*mark->Image, 4, 3, vl24RGB, false);
        }
        // Ownership of each mark moves into annot.Objects, which holds them all when SaveToBuffer
        // runs.
        annot.Objects.push_back(std::move(mark));
    }
    WriteSeed("annotations", "marks.ann", annot.SaveToBuffer());
}

void IPTCSeeds() {
    TVLIPTCInfoList list;
    list.AddItem(2, 5, 5, "title");
    list.AddItem(2, 25, 7, "keyword");
    list.AddItem(2, 120, 12, "caption text");
    list.AddItem(1, 90, 3, "\x1b%G");
    // One list is saved twice, with the flag true and then false, giving two seeds for the iptc
    // target.
    WriteSeed("iptc", "photoshop.iptc", list.SaveToBuffer(true));
    WriteSeed("iptc", "bare.iptc", list.SaveToBuffer(false));
}

void ExifAndXMPSeeds() {
    TIOParamsVals params;
    params.HasExif = true;
    params.ExifMake = "Maker";
    params.ExifModel = "Model";
    params.ExifOrientation = 6;
    params.ExifXResolution = 72;
    params.ExifYResolution = 72;
    params.ExifResolutionUnit = 2;
    params.ExifDateTime = "2020:01:02 03:04:05";
    params.ExifGPSVersionID = "2.2.0.0";
    params.ExifGPSLatitudeRef = "N";
    params.ExifGPSLatitude = {48, 51, 30};
    params.ExifThumbnail = std::make_unique<TVLBitmap>();
    Fill(*params.ExifThumbnail, 16, 12, vl24RGB, false);
    // Written before XmpInfo is set, so this block is built from params that don't yet carry the
    // XMP text.
    const std::vector<uint8_t> exif = WriteExifBlock(params);
    WriteSeed("exif", "written.exif", exif, {1});
    params.XmpInfo = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf="
                     "'http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>";
    const std::vector<uint8_t> xmp = BuildXMPAPP1(params);
    WriteSeed("xmp", "written.xmp", xmp);
    // The markers target's records: code, 16-bit length, payload.
    std::vector<uint8_t> markers;
    // Each record is one code byte, then the payload length low byte first; a 300-byte payload
    // gives 0x2C, 0x01.
    auto add = [&markers](uint8_t Code, const std::vector<uint8_t>& Payload) {
        markers.push_back(Code);
        markers.push_back(static_cast<uint8_t>(Payload.size()));
        markers.push_back(static_cast<uint8_t>(Payload.size() >> 8));
        markers.insert(markers.end(), Payload.begin(), Payload.end());
    };
    // The EXIF and XMP blocks from above go in unchanged under code 1, a one-item IPTC list saved
    // with true goes under 13, and a plain text payload under 0xFE.
    add(1, exif);
    add(1, xmp);
    TVLIPTCInfoList list;
    list.AddItem(2, 5, 5, "title");
    add(13, list.SaveToBuffer(true));
    add(0xFE, {'c', 'o', 'm', 'm', 'e', 'n', 't'});
    WriteSeed("markers", "written.markers", markers);
}

// Layered documents with a user mask in every colour mode the writer knows.
void PsdSeeds() {
    const std::pair<const char*, TVLPixelFormat> formats[] = {
        {"rgb", vl24RGB}, {"grey", vl8g}, {"grey16", vl16g}, {"rgb48", vlRGB48},
        {"cmyk", vlCMYK}, {"lab", vlCIELab}, {"indexed", vl8p}, {"bits", vl1g}};
    for (const auto& [name, format] : formats) {
        TVLBitmap merged;
        Fill(merged, 11, 7, format, false);
        std::vector<std::unique_ptr<TVLLayer>> layers;
        // Layer 0 matches the 11x7 merged image; layers 1 and 2 are smaller.
        const int32_t sizes[3][2] = {{11, 7}, {5, 4}, {4, 3}};
        for (int32_t i = 0; i < 3; ++i) {
            auto bitmap = std::make_unique<TVLBitmap>();
            // Bitmap-mode layers carry no transparency; the third layer is the second's mask.
            Fill(*bitmap, sizes[i][0], sizes[i][1], i == 2 ? vl8g : format,
                 i == 1 && format != vl1g);
            layers.push_back(std::make_unique<TVLLayer>(nullptr, std::move(bitmap)));
        }
        layers[1]->PosX = 3;
        layers[1]->Name = "layer";
        layers[2]->IsMask = true;
        TIOParamsVals params;
        params.SetDpiX(72);
        params.SetDpiY(72);
        // AbortFlag points at this local, which stays false, so nothing here asks the writer to
        // stop; the pointer is valid only for this iteration.
        bool aborting = false;
        TVLProgressRecord progress;
        progress.AbortFlag = &aborting;
        TMemoryStream stream;
        WritePSDStream(stream, params, progress, merged,
                       {layers[0].get(), layers[1].get(), layers[2].get()});
        // One stream per colour mode gives four psd seeds, each with a different option byte in
        // front, plus one seed for detect with no prefix: forty files over the eight modes.
        for (const uint8_t options : {0, 1, 2, 5})
            WriteSeed("psd", std::string(name) + "-" + std::to_string(options) + ".psd",
                      Bytes(stream), {options});
        WriteSeed("detect", std::string(name) + ".psd", Bytes(stream));
    }
}

// Objects of every kind, with fonts, a curve, a memo's formats, user data and two bitmap
// objects sharing a slot with alpha, as a VLV block and behind a layers block as an ALL block.
void VectSeeds() {
    TVistrelVect view(nullptr);
    Fill(*view.GetVLBitmap(), 11, 7, vl24RGB, false);
    TVLBitmap picture;
    Fill(picture, 6, 5, vl24RGB, true);
    // Walks every kind from vlvkLine to vlvkUserObject inclusive; each source is copied in through
    // AddObject and then gets four bytes of user data.
    for (int32_t kind = vlvkLine; kind <= vlvkUserObject; ++kind) {
        TVLVObject source;
        source.Kind = static_cast<TVLVObjectKind>(kind);
        source.X2 = 20 + kind;
        source.Y2 = 10 + kind;
        source.Name = "o" + std::to_string(kind);
        source.Text = "text";
        source.Font = *view.GetObjLogFont(VLV_TEMPLATE);
        // Only text objects get a curve, and only memos get two formats, with four indices that
        // refer to both of them.
        if (kind == vlvkText) source.CurvePoints = {{0, 0.5}, {0.5, 0}, {1, 0.5}};
        if (kind == vlvkMemo) {
            source.Formats.resize(2);
            source.Formats[1].FontHeight = -12;
            source.FormatIndices = {0, 1, 1, 0};
        }
        if (kind == vlvkPolyline) source.PolyPoints = {{0, 0}, {9, 3}, {4, 8}};
        if (kind == vlvkAngle) source.AnglePoints = {{{0, 0}, {5, 5}, {9, 0}}};
        const int32_t index = view.AddObject(source);
        view.SetObjUserData(index, "data", 4);
        if (kind == vlvkBitmap) view.SetObjBitmap(index, &picture);
    }
    // The bitmap object's copy shares its slot.
    view.AddObject(*view.GetObjectRecord(vlvkBitmap - 1));
    TMemoryStream objects;
    view.SaveObjectsToStream(objects);
    WriteSeed("layers", "objects.vlv", Bytes(objects));
    WriteSeed("detect", "objects.vlv", Bytes(objects));
    TMemoryStream all;
    // -1 selects the same raw layers encoding that LayersSeeds gets from -1.
    view.SaveLayersAndObjectsToStream(all, -1);
    WriteSeed("layers", "layers-objects.all", Bytes(all));
    WriteSeed("detect", "layers-objects.all", Bytes(all));
}

} // namespace

int main(int argc, char** argv) {
    // Wrong argument count exits with status 2 before anything is written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seed_writer OUTDIR\n");
        return 2;
    }
    OutDir = argv[1];
    // Started before any seed function uses the library; the seed functions that follow share only
    // OutDir.
    StartFuzzLibrary();
    LayersSeeds();
    RawDumpSeeds();
    AnnotationSeeds();
    IPTCSeeds();
    ExifAndXMPSeeds();
    PsdSeeds();
    VectSeeds();
    return 0;
}
