// Test tool: reads a GIF with giflib's DGifSlurp and prints the screen, the global table and per
// frame its place, interlace flag, local table, transparent index and pixel indices (hex), for
// the GIF unit's tests to compare with.
#include <gif_lib.h>

#include <cstdio>

namespace {

void PrintTable(const char* Name, const ColorMapObject* Map) {
    std::printf("%s %d", Name, Map != nullptr ? Map->ColorCount : 0);
    if (Map != nullptr)
        for (int i = 0; i < Map->ColorCount; ++i)
            std::printf(" %02x%02x%02x", Map->Colors[i].Red, Map->Colors[i].Green,
                        Map->Colors[i].Blue);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    int error = 0;
    GifFileType* gif = DGifOpenFileName(argv[1], &error);
    if (gif == nullptr) return 1;
    if (DGifSlurp(gif) != GIF_OK) {
        DGifCloseFile(gif, &error);
        return 1;
    }
    std::printf("screen %d %d %d\n", gif->SWidth, gif->SHeight, gif->ImageCount);
    PrintTable("global", gif->SColorMap);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& image = gif->SavedImages[i];
        const GifImageDesc& d = image.ImageDesc;
        GraphicsControlBlock gcb;
        int transparent = -1;
        if (DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
        std::printf("frame %d %d %d %d %d %d\n", d.Left, d.Top, d.Width, d.Height,
                    d.Interlace ? 1 : 0, transparent);
        PrintTable("local", d.ColorMap);
        std::printf("pixels ");
        // DGifSlurp de-interlaces: rows are in picture order.
        for (long p = 0; p < static_cast<long>(d.Width) * d.Height; ++p)
            std::printf("%02x", image.RasterBits[p]);
        std::printf("\n");
    }
    DGifCloseFile(gif, &error);
    return 0;
}
