// The save-parameters dialog of the I/O component: the encoding options of one format per page,
// the image to be saved beside a live preview of the encoded result with its size, and the
// transfer of the chosen options into the component's parameter record.
#pragma once

#include "imaging/core/VLDefs.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VLIOParams.h"
#include "platform/ui/ComCtrls.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ExtCtrls.h"
#include "platform/ui/Forms.h"
#include "platform/ui/StdCtrls.h"

#include <array>
#include <initializer_list>

class TVistrelView;

// The "Original size:" and "Compressed size:" captions of a page with their value labels.
struct TIOPreviewsSizeLabels {
    TLabel* OriginalCaption = nullptr;
    TLabel* Original = nullptr;
    TLabel* CompressedCaption = nullptr;
    TLabel* Compressed = nullptr;
};

// Every control is named as its field and can be found by that name (FindComponent). Control
// events change the working copy of the active page; OK and Apply write it into Params.
class TfIOPreviews : public TForm {
public:
    explicit TfIOPreviews(TComponent* AOwner);

    // Stores the pages and resolves ipAuto by the record's FileType; false when only ipAuto is
    // left, that is when there is nothing to show.
    bool SetPages(TIOPreviewsPages APages);
    void Localize(TMsgLanguage Language);
    // Every captioned control and edit field of the dialog takes a copy of Font.
    void SetDialogFont(const TFont& Font);
    void ReadParams();
    void ShowPageValues();
    void UpdatePreview();
    static bool LZWAvailable();
    static int32_t TIFFCompressionToItem(TVLTIFFCompression Compression);
    static TVLTIFFCompression ItemToTIFFCompression(int32_t Item);

    // Set by the I/O component before the dialog is shown.
    TIOParamsVals* Params = nullptr;
    bool Simplified = true;
    bool DefaultLockPreview = false;
    uint8_t DialogDitherMethod = 1;
    String CancelCaption = u"&Cancel";

    // ---- Fixed area ----
    TImage* Image1;
    TLabel* Label1;
    TLabel* Label2;
    TVistrelView* Vistrel1;
    TVistrelView* Vistrel2;
    TProgressBar* ProgressBar1;
    TPageControl* PageControl1;
    TButton* Button1;
    TButton* Button2;
    TButton* Button3;
    TButton* Button4;
    TCheckBox* chkLockPreview;
    TColorDialog* ColorDialog1;

    // ---- Pages ----
    TTabSheet* TabSheetJPEG1;
    TTabSheet* TabSheetJPEG2;
    TTabSheet* TabSheetTIFF1;
    TTabSheet* TabSheetTIFF2;
    TTabSheet* TabSheetGIF1;
    TTabSheet* TabSheetGIF2;
    TTabSheet* TabSheetBMP1;
    TTabSheet* TabSheetPCX1;
    TTabSheet* TabSheetPNG1;
    TTabSheet* TabSheetTGA1;
    TTabSheet* TabSheetJ20001;

    // JPEG, full and simplified.
    TEdit* Edit22;
    TTrackBar* TrackBar13;
    TGroupBox* GroupBox5;
    TComboBox* ComboBox1;
    TEdit* Edit23;
    TUpDown* UpDown11;
    TComboBox* ComboBox13;
    TCheckBox* CheckBox2;
    TCheckBox* CheckBox3;
    TEdit* Edit16;
    TTrackBar* TrackBar2;
    // TIFF, full and simplified.
    TComboBox* ComboBox2;
    TEdit* Edit1;
    TUpDown* UpDown1;
    TComboBox* ComboBox3;
    TComboBox* ComboBox4;
    TGroupBox* GroupBox1;
    TEdit* Edit4;
    TEdit* Edit5;
    TEdit* Edit6;
    TEdit* Edit7;
    TEdit* Edit8;
    TEdit* Edit2;
    TEdit* Edit3;
    TComboBox* ComboBox16;
    TComboBox* ComboBox17;
    // GIF, full and simplified.
    TComboBox* ComboBox5;
    TEdit* Edit9;
    TUpDown* UpDown2;
    TCheckBox* CheckBox4;
    TLabel* Label34;
    TPanel* Panel3;
    TCheckBox* CheckBox5;
    TPanel* Panel4;
    TGroupBox* GroupBox2;
    TEdit* Edit12;
    TEdit* Edit10;
    TEdit* Edit11;
    TComboBox* ComboBox18;
    // BMP and PCX.
    TComboBox* ComboBox6;
    TComboBox* ComboBox7;
    TComboBox* ComboBox8;
    TComboBox* ComboBox9;
    // PNG.
    TComboBox* ComboBox10;
    TLabel* Label54;
    TPanel* Panel1;
    TGroupBox* GroupBox3;
    TComboBox* ComboBox11;
    TCheckBox* CheckBox6;
    TComboBox* ComboBox12;
    // TGA.
    TComboBox* ComboBox14;
    TLabel* Label63;
    TPanel* Panel5;
    TCheckBox* CheckBox1;
    TLabel* Label64;
    TEdit* Edit13;
    TLabel* Label65;
    TEdit* Edit14;
    // JPEG 2000.
    TEdit* Edit15;
    TTrackBar* TrackBar1;
    TLabel* Label71;
    TComboBox* ComboBox15;

    // The size labels of each page, in the order of the pages above.
    TIOPreviewsSizeLabels JPEG1Sizes, JPEG2Sizes, TIFF1Sizes, TIFF2Sizes, GIF1Sizes, GIF2Sizes,
        BMPSizes, PCXSizes, PNGSizes, TGASizes, J2000Sizes;

    // ---- Event handlers ----
    void FormCreate(TObject* Sender);
    void FormActivate(TObject* Sender);
    void FormResize(TObject* Sender);
    void PageControl1Changing(TObject* Sender, bool& AllowChange);
    void PageControl1Change(TObject* Sender);
    void Button1Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void Button4Click(TObject* Sender);
    void SpeedButton1Click(TObject* Sender);
    void Vistrel1ViewChange(TObject* Sender, int32_t Change);
    void Vistrel1Progress(TObject* Sender, int32_t Per);
    void TrackBar13Change(TObject* Sender);
    void Edit22Change(TObject* Sender);
    void TrackBar2Change(TObject* Sender);
    void Edit16Change(TObject* Sender);
    void TrackBar1Change(TObject* Sender);
    void Edit15Change(TObject* Sender);
    void ComboBox2Click(TObject* Sender);
    void ComboBox16Change(TObject* Sender);
    void ComboBox5Click(TObject* Sender);
    void ComboBox18Change(TObject* Sender);
    void ComboBox6Change(TObject* Sender);
    void ComboBox8Change(TObject* Sender);
    void ComboBox10Change(TObject* Sender);
    void ComboBox14Click(TObject* Sender);
    void Panel3Click(TObject* Sender);
    void Panel4Click(TObject* Sender);
    void Panel1Click(TObject* Sender);
    void Panel5Click(TObject* Sender);

private:
    void BuildFixedArea();
    void BuildJPEGPages();
    void BuildTIFFPages();
    void BuildGIFPages();
    void BuildOtherPages();
    TTabSheet* AddPage(const char16_t* Name, const char16_t* Caption);
    // Shows the tabs of the requested pages of the mode and activates the one of the record's
    // file type, else the first one shown.
    void ChoosePages();
    void ApplySimplifiedLayout();
    // The locked preview: the preview again when "Lock Preview" is checked.
    void LockedPreview();
    void ColorsAndCompressionChange(TComboBox* ColorsBox, TComboBox* CompressionBox,
                                    int32_t& Colors, uint8_t& Compression);
    // Bits per sample and samples per pixel of a colour-list choice.
    static void ColorsOfItem(const std::array<std::array<int32_t, 2>, 5>& Table, int32_t Item,
                             int32_t& Bits, int32_t& Samples);
    // The same into the depth of Params.
    static void DepthOfItem(const std::array<std::array<int32_t, 2>, 5>& Table, int32_t Item,
                            TIOParamsVals& Params);
    // The preview of the active page: the encoded size into the page's labels and the result
    // view (decoded, or the source reduced to the chosen colours).
    void PreviewActivePage(TStream& Memory, TStream& Counter);
    void CopySourceToResult();
    void ReduceResultToPalette();
    void ShowCompressedSize(std::initializer_list<TLabel*> Labels, int64_t Size);
    // A swatch's colour from the palette of the last preview, or from ColorDialog1 when it holds
    // none and AllowFreeColor; true when the swatch changed.
    void PickSwatchColor(TPanel* Swatch, bool AllowFreeColor);
    TVistrelView* MakeView(const char16_t* Name, int32_t Left, TCursor ViewCursor);

    TIOPreviewsPages Pages = 0;
    bool ControlsReady = false;
    bool Activated = false;
    int32_t ProgressOffset = 0;
    int32_t ProgressDivisor = 1;

    // Working copy of the options, named after the record's fields.
    int32_t JpegQuality = 80;
    TVLJpegColorSpace JpegColorSpace = jcYCbCr;
    TVLJpegDCTMethod JpegDCTMethod = dmISlow;
    bool JpegOptimalHuffman = false;
    int32_t JpegSmoothing = 0;
    bool JpegProgressive = false;
    double J2000Rate = 1.0;
    TVLJ2000ColorSpace J2000ColorSpace = j2RGB;
    TVLTIFFCompression TiffCompression = tcNone;
    int32_t TiffImageIndex = 0;
    TVLTIFFPhotometric TiffPhotometric = tpRGB;
    int32_t TiffXPos = 0;
    int32_t TiffYPos = 0;
    AnsiString TiffDocumentName;
    AnsiString TiffImageDescription;
    AnsiString TiffPageName;
    int32_t TiffPageNumber = -1;
    int32_t TiffPageCount = -1;
    int32_t TiffBitsPerSample = 8;
    int32_t TiffSamplesPerPixel = 3;
    TVLTIFFLZWDecoder TiffLZWDecompress = nullptr;
    TVLTIFFLZWEncoder TiffLZWCompress = nullptr;
    int32_t GifImageIndex = 0;
    int32_t GifXPos = 0;
    int32_t GifYPos = 0;
    int32_t GifDelayTime = 0;
    bool GifTransparent = false;
    TVLRGB GifTransparentColor{};
    bool GifInterlaced = false;
    TVLRGB GifBackground{};
    int32_t GifBitsPerSample = 8;
    TVLGIFLZWDecoder GifLZWDecompress = nullptr;
    TVLGIFLZWEncoder GifLZWCompress = nullptr;
    uint8_t BmpCompression = 0;
    int32_t BmpColors = 3;
    uint8_t PcxCompression = 1;
    int32_t PcxColors = 3;
    bool PngInterlaced = false;
    TVLRGB PngBackground{};
    TVLPNGFilter PngFilter = pfNone;
    int32_t PngCompression = 5;
    int32_t PngColors = 2;
    TVLRGB TgaBackground{};
    bool TgaCompressed = true;
    AnsiString TgaImageName;
    AnsiString TgaDescription;
    int32_t TgaColors = 2;
};
