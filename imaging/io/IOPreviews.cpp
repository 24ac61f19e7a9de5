// The save-parameters dialog: form and pages built in code, the working copy and its transfers,
// the control handlers and the live preview.
#include "imaging/io/IOPreviews.h"

#include "imaging/core/VLColorHelpers.h"
#include "imaging/core/VLHelpers.h"
#include "imaging/core/VLMessages.h"
#include "imaging/core/VLStreams.h"
#include "imaging/core/VLWindowHelpers.h"
#include "imaging/io/PaletteDialog.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/proc/VistrelProc.h"
#include "imaging/view/ViewMouse.h"
#include "imaging/view/VistrelView.h"
#include "platform/rtl/Classes.h"

#include <cmath>
#include <vector>

namespace {

using TColorTable = std::array<std::array<int32_t, 2>, 5>;

// Bits per sample and samples per pixel of each item of the colour lists.
constexpr TColorTable TiffFullColors{{{1, 1}, {4, 1}, {8, 1}, {16, 1}, {8, 3}}};
// Rows pair with the simplified TIFF colour list (2, 16, 256, 16777216). The fifth row only pads
// the table to five, so that ColorsOfItem can clamp to index 4.
constexpr TColorTable TiffSimplifiedColors{{{1, 1}, {4, 1}, {8, 1}, {8, 3}, {8, 3}}};
// Rows follow ComboBox7: B/W, 16, 256, 16M and 16M (32bit). The last two rows both give 8 bits by
// 3 samples.
constexpr TColorTable BmpColorTable{{{1, 1}, {4, 1}, {8, 1}, {8, 3}, {8, 3}}};
// Rows follow ComboBox9's four items. The fifth row repeats the fourth as padding.
constexpr TColorTable PcxColorTable{{{1, 1}, {4, 1}, {8, 1}, {8, 3}, {8, 3}}};
// One table serves both the PNG and the TGA lists (B/W, 256, 16M). Item 2 and the two padding rows
// all give 8 bits by 3 samples.
constexpr TColorTable PngTgaColors{{{1, 1}, {8, 1}, {8, 3}, {8, 3}, {8, 3}}};

// Suffix of every size caption that ShowPageValues and ShowCompressedSize write, e.g. "4096
// bytes".
constexpr const char16_t* SizeUnit = u" bytes";

// Label caption: the localized message with a trailing colon.
String Colon(uint8_t Message, TMsgLanguage Language) {
    return GetLanguageMessage(Message, Language) + u":";
}

// Group-box caption: the message with one space on each side, like the built-in " Advanced "
// captions.
String Spaced(uint8_t Message, TMsgLanguage Language) {
    return u" " + GetLanguageMessage(Message, Language) + u" ";
}

// Formats through the Ansi integer conversion and widens the result to the dialog's string type.
String NumberText(int64_t Value) {
    return StrFromAnsi(IntToStrA(Value));
}

// Reads an edit as an integer and gives Default when the text does not parse, e.g. when the field
// is empty.
int32_t NumberOf(TEdit* Edit, int32_t Default) {
    return StrToIntDefA(AnsiFromStr(Edit->Text()), Default);
}

// The colour-list item of a PNG or TGA record: B/W, 256 or 16M.
int32_t GrayOrColorItem(int32_t Bits, int32_t Samples) {
    // A one-sample record maps to B/W at 1 bit and to 256 at any other depth, e.g. 4 bits by 1
    // sample gives item 1. Any multi-sample record, such as 8 by 3, gives item 2 (16M).
    if (Samples == 1) return Bits == 1 ? 0 : 1;
    return 2;
}

// Creates a control owned by Form, so the form frees it, then names, places and parents it. Parent
// may be the form itself, a page or a group box.
template <class ControlT>
ControlT* Make(TForm* Form, TWinControl* Parent, const char16_t* Name, int32_t Left, int32_t Top,
               int32_t Width, int32_t Height) {
    auto* control = new ControlT(Form);
    control->SetName(Name);
    control->SetBounds(Left, Top, Width, Height);
    control->SetParent(Parent);
    return control;
}

TLabel* MakeLabel(TForm* Form, TWinControl* Parent, const char16_t* Name, const char16_t* Caption,
                  int32_t Left, int32_t Top) {
    // Labels are 60 by 13 and transparent, so the background painted into Image1 shows through
    // them.
    auto* label = Make<TLabel>(Form, Parent, Name, Left, Top, 60, 13);
    label->SetTransparent(true);
    label->SetCaption(Caption);
    return label;
}

TComboBox* MakeCombo(TForm* Form, TWinControl* Parent, const char16_t* Name, int32_t Left,
                     int32_t Top, int32_t Width, std::initializer_list<const char16_t*> Items) {
    // Items are added in list order, so an item's index is its position in the initializer list.
    // The handlers turn these indexes into setting values.
    auto* combo = Make<TComboBox>(Form, Parent, Name, Left, Top, Width, 21);
    for (const char16_t* item : Items)
        combo->Items()->Add(item);
    return combo;
}

TCheckBox* MakeCheck(TForm* Form, TWinControl* Parent, const char16_t* Name,
                     const char16_t* Caption, int32_t Left, int32_t Top, int32_t Width) {
    auto* check = Make<TCheckBox>(Form, Parent, Name, Left, Top, Width, 17);
    check->SetCaption(Caption);
    return check;
}

TEdit* MakeEdit(TForm* Form, TWinControl* Parent, const char16_t* Name, int32_t Left, int32_t Top,
                int32_t Width) {
    return Make<TEdit>(Form, Parent, Name, Left, Top, Width, 21);
}

TTrackBar* MakeTrack(TForm* Form, TWinControl* Parent, const char16_t* Name, int32_t Top,
                     int32_t Max, int32_t Frequency) {
    // Every track bar sits at left 100 with width 250. Max and tick frequency vary by use: 100 and
    // 5 for JPEG quality, 1000 and 20 for the JPEG 2000 rate.
    auto* bar = Make<TTrackBar>(Form, Parent, Name, 100, Top, 250, 25);
    bar->SetMax(Max);
    bar->SetFrequency(Frequency);
    return bar;
}

TUpDown* MakeUpDown(TForm* Form, TEdit* Edit, const char16_t* Name, int32_t Max) {
    // The up-down sits flush right of its edit, on the edit's parent and at the edit's height.
    // Associate ties the arrow position to the edit's text.
    auto* updown = Make<TUpDown>(Form, Edit->Parent(), Name, Edit->Left() + Edit->Width(),
                                 Edit->Top(), 15, Edit->Height());
    // With Thousands off, the associated edit's text stays a plain number for NumberOf to parse.
    updown->Thousands = false;
    updown->SetMax(Max);
    updown->SetAssociate(Edit);
    return updown;
}

TPanel* MakeSwatch(TForm* Form, TWinControl* Parent, const char16_t* Name, int32_t Left,
                   int32_t Top) {
    // A lowered panel whose Color is the chosen colour. Its click handler opens a picker and
    // copies Color back into the working copy.
    auto* swatch = Make<TPanel>(Form, Parent, Name, Left, Top, 34, 17);
    swatch->SetBevelOuter(bvLowered);
    return swatch;
}

// The two size captions with their value labels, both values "---" until shown.
TIOPreviewsSizeLabels MakeSizes(TForm* Form, TWinControl* Page, const char16_t* OriginalCaption,
                                const char16_t* Original, const char16_t* CompressedCaption,
                                const char16_t* Compressed, int32_t Top) {
    // Each value sits 16 pixels below its caption. The compressed column starts at x 200, the
    // original one at x 8.
    TIOPreviewsSizeLabels sizes;
    sizes.OriginalCaption = MakeLabel(Form, Page, OriginalCaption, u"Original size:", 8, Top);
    sizes.Original = MakeLabel(Form, Page, Original, u"---", 8, Top + 16);
    sizes.CompressedCaption =
        MakeLabel(Form, Page, CompressedCaption, u"Compressed size:", 200, Top);
    sizes.Compressed = MakeLabel(Form, Page, Compressed, u"---", 200, Top + 16);
    return sizes;
}

// Full pages show their sizes below the options, simplified ones at the simplified place.
constexpr int32_t FullSizesTop = 140;
// The separate simplified pages build their size labels here. ApplySimplifiedLayout moves the
// labels of the shared BMP, PCX, PNG, TGA and JPEG 2000 pages to the same place.
constexpr int32_t SimplifiedSizesTop = 61;

} // namespace

// Builds every control in code. The fixed area must come first because AddPage attaches each page
// to PageControl1, and the format pages follow in tab order.
TfIOPreviews::TfIOPreviews(TComponent* AOwner) : TForm(AOwner) {
    SetCaption(u"Parameters preview");
    SetBorderStyle(bsDialog);
    SetClientSize(527, 425);
    Position = poOwnerFormCenter;
    BuildFixedArea();
    BuildJPEGPages();
    BuildTIFFPages();
    BuildGIFPages();
    BuildOtherPages();
    // Only a starting choice: FormActivate hides the tabs, and ChoosePages then picks the page
    // that fits the record.
    PageControl1->SetActivePage(TabSheetTIFF2);
    // Every showing runs FormActivate, whose Activated flag limits its work to the first one.
    OnShow = [this](TObject* Sender) { FormActivate(Sender); };
    OnResize = [this](TObject* Sender) { FormResize(Sender); };
    // Runs last because it sets the preview font on both views and disables Button4, so all of
    // these must already exist.
    FormCreate(this);
}

// Both views share size and top edge. Progress from either view goes to the one progress bar
// through Vistrel1Progress.
TVistrelView* TfIOPreviews::MakeView(const char16_t* Name, int32_t Left, TCursor ViewCursor) {
    auto* view = Make<TVistrelView>(this, this, Name, Left, 17, 191, 135);
    view->SetBackground(clWhite);
    view->SetCursor(ViewCursor);
    view->EnableInteractionHints = true;
    view->SetOnProgress([this](TObject* Sender, int32_t Per) { Vistrel1Progress(Sender, Per); });
    return view;
}

void TfIOPreviews::BuildFixedArea() {
    // Made first and aligned to the client, so it lies under the controls made later. FormResize
    // paints the dialog background into it.
    Image1 = Make<TImage>(this, this, u"Image1", 0, 0, 527, 425);
    Image1->SetAlign(alClient);
    Label1 = MakeLabel(this, this, u"Label1", u"Source:", 5, 1);
    Label2 = MakeLabel(this, this, u"Label2", u"Result:", 227, 1);
    Vistrel1 = MakeView(u"Vistrel1", 6, 1782);
    // Only the source view takes mouse zoom and scroll. Vistrel1ViewChange copies its zoom and
    // position to Vistrel2, so both views show the same area.
    Vistrel1->SetMouseInteract(miZoom | miScroll);
    Vistrel1->OnViewChange = [this](TObject* Sender, int32_t Change) {
        Vistrel1ViewChange(Sender, Change);
    };
    Vistrel2 = MakeView(u"Vistrel2", 227, 1780);
    // One bar serves both views. ProgressDivisor and ProgressOffset split it between saving and
    // reloading.
    ProgressBar1 = Make<TProgressBar>(this, this, u"ProgressBar1", 6, 157, 412, 10);
    PageControl1 = Make<TPageControl>(this, this, u"PageControl1", 8, 172, 417, 217);
    PageControl1->HotTrack = true;
    PageControl1->OnChange = [this](TObject* Sender) { PageControl1Change(Sender); };
    PageControl1->OnChanging = [this](TObject* Sender, bool& AllowChange) {
        PageControl1Changing(Sender, AllowChange);
    };
    // Holds a reference to the member pointer, so the loop below assigns Button1 to Button4
    // directly.
    struct TButtonPlace {
        TButton*& Button;
        const char16_t* Name;
        const char16_t* Caption;
        int32_t Top;
        TModalResult Result;
    };
    // OK and Cancel close the modal dialog through their ModalResult. Preview and Apply use mrNone
    // and leave the dialog open.
    for (const TButtonPlace& place : {TButtonPlace{Button1, u"Button1", u"OK", 15, mrOk},
                                      TButtonPlace{Button2, u"Button2", u"Cancel", 43, mrCancel},
                                      TButtonPlace{Button3, u"Button3", u"&Preview", 76, mrNone},
                                      TButtonPlace{Button4, u"Button4", u"&Apply", 106, mrNone}}) {
        place.Button = Make<TButton>(this, this, place.Name, 432, place.Top, 87, 23);
        place.Button->SetCaption(place.Caption);
        place.Button->ModalResult = place.Result;
    }
    // Enter triggers OK and Escape triggers Cancel.
    Button1->Default = true;
    Button2->Cancel = true;
    // OK's click handler writes the working copy into the record before the modal result closes
    // the dialog.
    Button1->OnClick = [this](TObject* Sender) { Button1Click(Sender); };
    Button3->OnClick = [this](TObject* Sender) { Button3Click(Sender); };
    Button4->OnClick = [this](TObject* Sender) { Button4Click(Sender); };
    // Ticking or clearing it runs SpeedButton1Click, which previews at once when ticked and
    // toggles the Preview button.
    chkLockPreview = MakeCheck(this, this, u"chkLockPreview", u"Lock Preview", 12, 398, 365);
    chkLockPreview->Hint = u"Automatically updates your preview with the changes you have selected";
    chkLockPreview->OnClick = [this](TObject* Sender) { SpeedButton1Click(Sender); };
    // Used only by the PNG and TGA background swatches, the two that accept any colour.
    ColorDialog1 = new TColorDialog(this);
    ColorDialog1->SetName(u"ColorDialog1");
}

// SetPageControl appends the page, so the tab order is the order of the AddPage calls.
TTabSheet* TfIOPreviews::AddPage(const char16_t* Name, const char16_t* Caption) {
    auto* page = new TTabSheet(this);
    page->SetName(Name);
    page->SetCaption(Caption);
    page->SetPageControl(PageControl1);
    return page;
}

// Two JPEG pages: a full one with advanced options and a simplified one with quality only. Both
// read and write the same working-copy fields.
void TfIOPreviews::BuildJPEGPages() {
    TabSheetJPEG1 = AddPage(u"TabSheetJPEG1", u"JPEG");
    TTabSheet* page = TabSheetJPEG1;
    MakeLabel(this, page, u"Label23", u"&Quality:", 8, 12);
    Edit22 = MakeEdit(this, page, u"Edit22", 60, 8, 36);
    // Starting text only; ShowPageValues replaces it with the record's quality.
    Edit22->SetText(u"0");
    TrackBar13 = MakeTrack(this, page, u"TrackBar13", 6, 100, 5);
    GroupBox5 = Make<TGroupBox>(this, page, u"GroupBox5", 8, 36, 393, 98);
    GroupBox5->SetCaption(u" Advanced ");
    MakeLabel(this, GroupBox5, u"Label26", u"&DCT method:", 8, 20);
    // The item index is stored as TVLJpegDCTMethod, so this order has to follow that enumeration.
    ComboBox1 =
        MakeCombo(this, GroupBox5, u"ComboBox1", 100, 16, 90, {u"ISLOW", u"IFAST", u"FLOAT"});
    MakeLabel(this, GroupBox5, u"Label27", u"&Smoothing factor:", 8, 46);
    Edit23 = MakeEdit(this, GroupBox5, u"Edit23", 100, 42, 40);
    // The arrows move the smoothing factor up to 100.
    UpDown11 = MakeUpDown(this, Edit23, u"UpDown11", 100);
    MakeLabel(this, GroupBox5, u"Label57", u"P&hotometric:", 8, 72);
    // The item index is cast to TVLJpegColorSpace and written back as the index, so this order has
    // to follow that enumeration.
    ComboBox13 = MakeCombo(this, GroupBox5, u"ComboBox13", 100, 68, 90,
                           {u"RGB", u"GrayScale", u"YCbCr", u"CMYK", u"YCbCrK"});
    CheckBox2 = MakeCheck(this, GroupBox5, u"CheckBox2", u"&Optimal Huffman", 220, 18, 160);
    CheckBox3 = MakeCheck(this, GroupBox5, u"CheckBox3", u"P&rogressive", 220, 44, 160);
    JPEG1Sizes = MakeSizes(this, page, u"Label3", u"Label4", u"Label24", u"Label25", FullSizesTop);

    TabSheetJPEG2 = AddPage(u"TabSheetJPEG2", u"JPEG");
    MakeLabel(this, TabSheetJPEG2, u"Label72", u"&Quality:", 8, 12);
    Edit16 = MakeEdit(this, TabSheetJPEG2, u"Edit16", 60, 8, 36);
    TrackBar2 = MakeTrack(this, TabSheetJPEG2, u"TrackBar2", 6, 100, 5);
    JPEG2Sizes = MakeSizes(this, TabSheetJPEG2, u"Label73", u"Label74", u"Label75", u"Label76",
                           SimplifiedSizesTop);

    // One handler serves the track bar, both check boxes and both lists. TrackBar13Change compares
    // all of them with the working copy, so any one of them can trigger it.
    const TNotifyEvent jpegChange = [this](TObject* Sender) { TrackBar13Change(Sender); };
    TrackBar13->OnChange = jpegChange;
    CheckBox2->OnClick = jpegChange;
    CheckBox3->OnClick = jpegChange;
    ComboBox1->OnChange = jpegChange;
    ComboBox13->OnChange = jpegChange;
    // Typed quality and smoothing both go through Edit22Change. It moves the track bar first and
    // then calls TrackBar13Change.
    Edit22->OnChange = [this](TObject* Sender) { Edit22Change(Sender); };
    Edit23->OnChange = [this](TObject* Sender) { Edit22Change(Sender); };
    // The simplified page's track bar and edit mirror each other the same way, through their own
    // pair of handlers.
    TrackBar2->OnChange = [this](TObject* Sender) { TrackBar2Change(Sender); };
    Edit16->OnChange = [this](TObject* Sender) { Edit16Change(Sender); };
}

// Two TIFF pages: a full one with photometric, colours and document tags, and a simplified one
// with compression and colours only.
void TfIOPreviews::BuildTIFFPages() {
    TabSheetTIFF1 = AddPage(u"TabSheetTIFF1", u"TIFF");
    TTabSheet* page = TabSheetTIFF1;
    MakeLabel(this, page, u"Label5", u"&Compression:", 8, 8);
    // Left empty here. FormActivate fills it once it knows whether an LZW compressor is present.
    ComboBox2 = MakeCombo(this, page, u"ComboBox2", 90, 4, 110, {});
    MakeLabel(this, page, u"Label6", u"&Image index:", 8, 32);
    Edit1 = MakeEdit(this, page, u"Edit1", 90, 28, 40);
    UpDown1 = MakeUpDown(this, Edit1, u"UpDown1", 1000);
    MakeLabel(this, page, u"Label7", u"P&hotometric:", 8, 56);
    // The item index is used directly as the TVLTIFFPhotometric value in both directions, so this
    // order follows that enumeration.
    ComboBox3 = MakeCombo(this, page, u"ComboBox3", 90, 52, 110,
                          {u"WHITEISZERO/Gray", u"BLACKISZERO/Gray", u"RGB", u"RGBPALETTE",
                           u"TRANSPMASK", u"CMYK", u"YCBCR", u"CIELAB"});
    MakeLabel(this, page, u"Label19", u"C&olors:", 8, 80);
    // Items pair with the rows of TiffFullColors. B/W is 1 bit, 16 is 4 bits, 256 is 8 bits and
    // 65536 is 16 bits, all with one sample; 16M is 8 bits by 3 samples.
    ComboBox4 =
        MakeCombo(this, page, u"ComboBox4", 90, 76, 110, {u"B/W", u"16", u"256", u"65536", u"16M"});
    GroupBox1 = Make<TGroupBox>(this, page, u"GroupBox1", 208, 0, 193, 136);
    GroupBox1->SetCaption(u" Scanned document info ");
    // As with the buttons, each row binds a member edit by reference so the loop can assign it.
    struct TInfoRow {
        TEdit*& Edit;
        const char16_t* Label;
        const char16_t* Caption;
        const char16_t* Name;
    };
    // Rows start at 16 and step by 20, so the five rows sit at 16, 36, 56, 76 and 96. The
    // page-number row below then lands at 116.
    int32_t top = 16;
    for (const TInfoRow& row :
         {TInfoRow{Edit4, u"Label12", u"&Name:", u"Edit4"},
          TInfoRow{Edit5, u"Label13", u"&Description:", u"Edit5"},
          TInfoRow{Edit6, u"Label14", u"P&age name:", u"Edit6"},
          TInfoRow{Edit2, u"Label8", u"H&oriz. Position (inch):", u"Edit2"},
          TInfoRow{Edit3, u"Label10", u"&Vert. Position (inch):", u"Edit3"}}) {
        MakeLabel(this, GroupBox1, row.Label, row.Caption, 6, top + 4);
        row.Edit = MakeEdit(this, GroupBox1, row.Name, 120, top, 66);
        top += 20;
    }
    // The page number and page count edits sit on either side of an "of" label.
    MakeLabel(this, GroupBox1, u"Label15", u"Page N&umber:", 6, top + 4);
    Edit7 = MakeEdit(this, GroupBox1, u"Edit7", 80, top, 36);
    MakeLabel(this, GroupBox1, u"Label16", u"o&f", 122, top + 4);
    Edit8 = MakeEdit(this, GroupBox1, u"Edit8", 140, top, 36);
    TIFF1Sizes = MakeSizes(this, page, u"Label9", u"Label11", u"Label17", u"Label18", FullSizesTop);

    TabSheetTIFF2 = AddPage(u"TabSheetTIFF2", u"TIFF");
    MakeLabel(this, TabSheetTIFF2, u"Label81", u"&Compression:", 8, 8);
    // Stays empty until FormActivate copies ComboBox2's list into it.
    ComboBox16 = MakeCombo(this, TabSheetTIFF2, u"ComboBox16", 90, 4, 110, {});
    MakeLabel(this, TabSheetTIFF2, u"Label82", u"C&olors:", 8, 32);
    // Items pair with the first four rows of TiffSimplifiedColors.
    ComboBox17 = MakeCombo(this, TabSheetTIFF2, u"ComboBox17", 90, 28, 110,
                           {u"2", u"16", u"256", u"16777216"});
    TIFF2Sizes = MakeSizes(this, TabSheetTIFF2, u"Label77", u"Label78", u"Label79", u"Label80",
                           SimplifiedSizesTop);

    // Every full-page TIFF control feeds ComboBox2Click, which couples the photometric and colour
    // lists and reads all the edits. The lists use OnClick and the edits use OnChange.
    const TNotifyEvent tiffChange = [this](TObject* Sender) { ComboBox2Click(Sender); };
    for (TComboBox* combo : {ComboBox2, ComboBox3, ComboBox4})
        combo->OnClick = tiffChange;
    for (TEdit* edit : {Edit1, Edit2, Edit3, Edit4, Edit5, Edit6, Edit7, Edit8})
        edit->OnChange = tiffChange;
    // Both simplified TIFF lists share ComboBox16Change, which tells them apart by Sender.
    ComboBox16->OnChange = [this](TObject* Sender) { ComboBox16Change(Sender); };
    ComboBox17->OnChange = ComboBox16->OnChange;
}

void TfIOPreviews::BuildGIFPages() {
    TabSheetGIF1 = AddPage(u"TabSheetGIF1", u"GIF");
    TTabSheet* page = TabSheetGIF1;
    // Item i stands for i + 1 bits per sample, e.g. 256 at index 7 is 8 bits. Both GIF pages use
    // this list.
    const std::initializer_list<const char16_t*> colors = {u"B/W", u"4",  u"8",   u"16",
                                                           u"32",  u"64", u"128", u"256"};
    MakeLabel(this, page, u"Label21", u"&Colors:", 8, 8);
    ComboBox5 = MakeCombo(this, page, u"ComboBox5", 90, 4, 80, colors);
    MakeLabel(this, page, u"Label20", u"&Image index:", 8, 32);
    Edit9 = MakeEdit(this, page, u"Edit9", 90, 28, 40);
    UpDown2 = MakeUpDown(this, Edit9, u"UpDown2", 1000);
    // Its state enables or disables the transparent-colour label and swatch, both in
    // ComboBox5Click and in ShowPageValues.
    CheckBox4 = MakeCheck(this, page, u"CheckBox4", u"&Transparent:", 8, 56, 100);
    Label34 = MakeLabel(this, page, u"Label34", u"T&ransparent color:", 8, 80);
    Panel3 = MakeSwatch(this, page, u"Panel3", 120, 78);
    CheckBox5 = MakeCheck(this, page, u"CheckBox5", u"I&nterlaced:", 8, 100, 100);
    MakeLabel(this, page, u"Label35", u"&Background:", 8, 122);
    Panel4 = MakeSwatch(this, page, u"Panel4", 120, 120);
    GroupBox2 = Make<TGroupBox>(this, page, u"GroupBox2", 208, 0, 193, 96);
    GroupBox2->SetCaption(u" Advanced ");
    MakeLabel(this, GroupBox2, u"Label33", u"&Delay time:", 6, 20);
    Edit12 = MakeEdit(this, GroupBox2, u"Edit12", 100, 16, 40);
    MakeLabel(this, GroupBox2, u"Label36", u"1/100 s", 146, 20);
    MakeLabel(this, GroupBox2, u"Label31", u"&Horiz. Position:", 6, 44);
    Edit10 = MakeEdit(this, GroupBox2, u"Edit10", 100, 40, 40);
    MakeLabel(this, GroupBox2, u"Label32", u"&Vert. Position:", 6, 68);
    Edit11 = MakeEdit(this, GroupBox2, u"Edit11", 100, 64, 40);
    // The GIF page's size labels sit 6 pixels lower than those of the other full pages.
    GIF1Sizes =
        MakeSizes(this, page, u"Label22", u"Label28", u"Label29", u"Label30", FullSizesTop + 6);

    TabSheetGIF2 = AddPage(u"TabSheetGIF2", u"GIF");
    MakeLabel(this, TabSheetGIF2, u"Label87", u"&Colors:", 8, 8);
    ComboBox18 = MakeCombo(this, TabSheetGIF2, u"ComboBox18", 90, 4, 80, colors);
    GIF2Sizes = MakeSizes(this, TabSheetGIF2, u"Label83", u"Label84", u"Label85", u"Label86",
                          SimplifiedSizesTop);

    // All full-page GIF controls share ComboBox5Click. It previews only when depth or interlacing
    // changes, and reads the other fields on every call.
    const TNotifyEvent gifChange = [this](TObject* Sender) { ComboBox5Click(Sender); };
    ComboBox5->OnClick = gifChange;
    CheckBox4->OnClick = gifChange;
    CheckBox5->OnClick = gifChange;
    for (TEdit* edit : {Edit9, Edit10, Edit11, Edit12})
        edit->OnChange = gifChange;
    ComboBox18->OnChange = [this](TObject* Sender) { ComboBox18Change(Sender); };
    // The GIF swatches accept only colours from the result's palette.
    Panel3->OnClick = [this](TObject* Sender) { Panel3Click(Sender); };
    Panel4->OnClick = [this](TObject* Sender) { Panel4Click(Sender); };
}

void TfIOPreviews::BuildOtherPages() {
    // Shared by BMP and PCX. Any item after the first is stored as compressed.
    const std::initializer_list<const char16_t*> compressions = {u"UNCOMPRESSED", u"RLE"};
    TabSheetBMP1 = AddPage(u"TabSheetBMP1", u"BMP");
    MakeLabel(this, TabSheetBMP1, u"Label37", u"&Compression:", 8, 8);
    ComboBox6 = MakeCombo(this, TabSheetBMP1, u"ComboBox6", 90, 4, 110, compressions);
    MakeLabel(this, TabSheetBMP1, u"Label38", u"C&olors:", 8, 32);
    // Pairs with BmpColorTable. The two 16M items differ only in caption; both give 8 bits by 3
    // samples.
    ComboBox7 = MakeCombo(this, TabSheetBMP1, u"ComboBox7", 90, 28, 110,
                          {u"B/W", u"16", u"256", u"16M", u"16M (32bit)"});
    BMPSizes =
        MakeSizes(this, TabSheetBMP1, u"Label39", u"Label40", u"Label41", u"Label42", FullSizesTop);

    TabSheetPCX1 = AddPage(u"TabSheetPCX1", u"PCX");
    MakeLabel(this, TabSheetPCX1, u"Label43", u"&Compression:", 8, 8);
    ComboBox8 = MakeCombo(this, TabSheetPCX1, u"ComboBox8", 90, 4, 110, compressions);
    MakeLabel(this, TabSheetPCX1, u"Label44", u"C&olors:", 8, 32);
    ComboBox9 =
        MakeCombo(this, TabSheetPCX1, u"ComboBox9", 90, 28, 110, {u"B/W", u"16", u"256", u"16M"});
    PCXSizes =
        MakeSizes(this, TabSheetPCX1, u"Label45", u"Label46", u"Label47", u"Label48", FullSizesTop);

    TabSheetPNG1 = AddPage(u"TabSheetPNG1", u"PNG");
    MakeLabel(this, TabSheetPNG1, u"Label49", u"C&olors:", 8, 8);
    // Pairs with PngTgaColors, as does the TGA list below.
    ComboBox10 = MakeCombo(this, TabSheetPNG1, u"ComboBox10", 90, 4, 80, {u"B/W", u"256", u"16M"});
    Label54 = MakeLabel(this, TabSheetPNG1, u"Label54", u"&Background:", 8, 34);
    Panel1 = MakeSwatch(this, TabSheetPNG1, u"Panel1", 90, 32);
    GroupBox3 = Make<TGroupBox>(this, TabSheetPNG1, u"GroupBox3", 208, 0, 193, 96);
    GroupBox3->SetCaption(u" Advanced ");
    MakeLabel(this, GroupBox3, u"Label55", u"&Filter", 6, 20);
    // The item index is cast to TVLPNGFilter.
    ComboBox11 = MakeCombo(this, GroupBox3, u"ComboBox11", 90, 16, 90, {u"None", u"Sub", u"Paeth"});
    CheckBox6 = MakeCheck(this, GroupBox3, u"CheckBox6", u"I&nterlaced:", 6, 42, 120);
    MakeLabel(this, GroupBox3, u"Label56", u"Co&mpression", 6, 68);
    // The index, 0 to 9, is stored unchanged as PngCompression.
    ComboBox12 = MakeCombo(this, GroupBox3, u"ComboBox12", 90, 64, 90,
                           {u"None", u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"Max"});
    PNGSizes =
        MakeSizes(this, TabSheetPNG1, u"Label50", u"Label51", u"Label52", u"Label53", FullSizesTop);

    TabSheetTGA1 = AddPage(u"TabSheetTGA1", u"TGA");
    MakeLabel(this, TabSheetTGA1, u"Label62", u"C&olors:", 8, 8);
    ComboBox14 = MakeCombo(this, TabSheetTGA1, u"ComboBox14", 90, 4, 80, {u"B/W", u"256", u"16M"});
    Label63 = MakeLabel(this, TabSheetTGA1, u"Label63", u"&Background:", 8, 34);
    Panel5 = MakeSwatch(this, TabSheetTGA1, u"Panel5", 90, 32);
    CheckBox1 = MakeCheck(this, TabSheetTGA1, u"CheckBox1", u"Compression:", 8, 56, 120);
    Label64 = MakeLabel(this, TabSheetTGA1, u"Label64", u"&Name:", 208, 8);
    Edit13 = MakeEdit(this, TabSheetTGA1, u"Edit13", 290, 4, 110);
    Label65 = MakeLabel(this, TabSheetTGA1, u"Label65", u"&Description:", 208, 32);
    Edit14 = MakeEdit(this, TabSheetTGA1, u"Edit14", 290, 28, 110);
    TGASizes =
        MakeSizes(this, TabSheetTGA1, u"Label58", u"Label59", u"Label60", u"Label61", FullSizesTop);

    // JPEG 2000 page. The rate is shown and edited in thousandths, so a track position of 250
    // stands for a rate of 0.25.
    TabSheetJ20001 = AddPage(u"TabSheetJ20001", u"JPEG2000");
    MakeLabel(this, TabSheetJ20001, u"Label66", u"&Rate:", 8, 12);
    Edit15 = MakeEdit(this, TabSheetJ20001, u"Edit15", 60, 8, 36);
    TrackBar1 = MakeTrack(this, TabSheetJ20001, u"TrackBar1", 6, 1000, 20);
    Label71 = MakeLabel(this, TabSheetJ20001, u"Label71", u"P&hotometric:", 8, 40);
    // The item index is cast to TVLJ2000ColorSpace. Button1Click writes GrayScale as one sample
    // and the other choices as three.
    ComboBox15 = MakeCombo(this, TabSheetJ20001, u"ComboBox15", 90, 36, 90,
                           {u"GrayScale", u"RGB", u"YCbCr"});
    J2000Sizes = MakeSizes(this, TabSheetJ20001, u"Label67", u"Label68", u"Label69", u"Label70",
                           FullSizesTop);

    // For BMP, and likewise for PCX, the colours and compression lists share one handler, which
    // reads both lists.
    ComboBox6->OnChange = [this](TObject* Sender) { ComboBox6Change(Sender); };
    ComboBox7->OnChange = ComboBox6->OnChange;
    ComboBox8->OnChange = [this](TObject* Sender) { ComboBox8Change(Sender); };
    ComboBox9->OnChange = ComboBox8->OnChange;
    // PNG colours, filter, compression and interlacing all go through ComboBox10Change.
    const TNotifyEvent pngChange = [this](TObject* Sender) { ComboBox10Change(Sender); };
    for (TComboBox* combo : {ComboBox10, ComboBox11, ComboBox12})
        combo->OnChange = pngChange;
    CheckBox6->OnClick = pngChange;
    // TGA colours, compression and both text fields go through ComboBox14Click. Only colours and
    // compression start a preview.
    const TNotifyEvent tgaChange = [this](TObject* Sender) { ComboBox14Click(Sender); };
    ComboBox14->OnClick = tgaChange;
    CheckBox1->OnClick = tgaChange;
    Edit13->OnChange = tgaChange;
    Edit14->OnChange = tgaChange;
    // The PNG and TGA swatches may take a free colour as well as a palette entry.
    Panel1->OnClick = [this](TObject* Sender) { Panel1Click(Sender); };
    Panel5->OnClick = [this](TObject* Sender) { Panel5Click(Sender); };
    // The track and the colour space both go through TrackBar1Change, which compares them with the
    // working copy.
    TrackBar1->OnChange = [this](TObject* Sender) { TrackBar1Change(Sender); };
    ComboBox15->OnChange = TrackBar1->OnChange;
    // Typed rates go through Edit15Change. It moves the track, and TrackBar1Change then stores the
    // rate.
    Edit15->OnChange = [this](TObject* Sender) { Edit15Change(Sender); };
}

// ---- Opening --------------------------------------------------------------------------------

void TfIOPreviews::FormCreate(TObject*) {
    // While Activated is false, UpdatePreview returns at once, so no preview is built before
    // FormActivate finishes.
    Activated = false;
    // A nonzero value turns on dithering in the result's palette and colour reductions. It is also
    // passed to the source IO before each save.
    DialogDitherMethod = 1;
    // Both views' IO get the same preview font.
    for (TVistrelView* view : {Vistrel1, Vistrel2}) {
        TFont& font = view->GetIO()->PreviewFont();
        font.SetCharset(1);
        font.SetColor(clWindowText);
        font.SetHeight(-11);
        font.SetName(u"MS Sans Serif");
        font.SetStyle({});
    }
    // Caption for the palette dialog's Cancel button. Localize replaces it with the translated
    // text.
    CancelCaption = u"&Cancel";
    // Apply stays disabled until a control changes the working copy.
    Button4->SetEnabled(false);
}

bool TfIOPreviews::SetPages(TIOPreviewsPages APages) {
    // Needs Params set beforehand. When ipAuto is set, it adds the page bit for Params->FileType,
    // using the same type numbers Button1Click writes: 1 TIFF, 2 GIF, 3 JPEG, 4 PCX, 5 BMP, 8 PNG,
    // 11 TGA, and 13 or 14 for JPEG 2000.
    Pages = APages;
    if ((Pages & ipAuto) != 0) {
        switch (Params->FileType) {
        case 1:
            Pages |= ipTIFF;
            break;
        case 2:
            Pages |= ipGIF;
            break;
        case 3:
            Pages |= ipJPEG;
            break;
        case 4:
            Pages |= ipPCX;
            break;
        case 5:
            Pages |= ipBMP;
            break;
        case 8:
            Pages |= ipPNG;
            break;
        case 11:
            Pages |= ipTGA;
            break;
        case 13:
        case 14:
            Pages |= ipJPEG2000;
            break;
        default:
            break;
        }
    }
    // Returns false when the set is still just ipAuto, e.g. auto with a type number outside the
    // list and no other bit, so there is no page to show.
    return Pages != ipAuto;
}

// Runs on the first showing only: a later activation (after the palette or colour dialog
// closes) would otherwise re-read the record over the edits not yet applied.
void TfIOPreviews::FormActivate(TObject*) {
    if (Activated) return;
    ControlsReady = true;
    chkLockPreview->SetChecked(DefaultLockPreview);
    // The Preview button is enabled only while the preview does not follow the edits by itself.
    Button3->SetEnabled(!chkLockPreview->Checked());
    // The page control stays hidden while tabs are hidden, chosen and moved, and is shown again
    // further down.
    PageControl1->Hide();
    ChoosePages();
    if (Simplified) ApplySimplifiedLayout();
    // Rebuilt here because LZW is listed only when a compressor is set. Its presence shifts JPEG,
    // PACKBITS and ZIP one item down, which TIFFCompressionToItem and ItemToTIFFCompression
    // follow.
    ComboBox2->Items()->Clear();
    for (const char16_t* item : {u"UNCOMPRESSED", u"CCITT1D", u"G3FAX1D", u"G3FAX2D", u"G4FAX"})
        ComboBox2->Items()->Add(item);
    if (LZWAvailable()) ComboBox2->Items()->Add(u"LZW");
    for (const char16_t* item : {u"JPEG", u"PACKBITS", u"ZIP"})
        ComboBox2->Items()->Add(item);
    // The simplified list gets the same items, so both lists use the same index mapping.
    ComboBox16->Items()->Assign(*ComboBox2->Items());
    for (TVistrelView* view : {Vistrel1, Vistrel2})
        view->SetChessboardStyle(12, bsSolid);
    PageControl1->Show();
    // First copy of the record into the working copy and onto the active page.
    ReadParams();
    ShowPageValues();
    // Fits the source image to its view before the result view takes over its zoom.
    Vistrel1->Fit();
    // Lets pending messages run before the page's values are set once more.
    Application->ProcessMessages();
    // Re-reads the record and fills the chosen page. Its own preview call returns early, because
    // Activated is still false.
    PageControl1Change(PageControl1);
    Activated = true;
    // The first preview, built whether or not Lock Preview is ticked.
    UpdatePreview();
}

void TfIOPreviews::ChoosePages() {
    // The three arrays are parallel: index i names the same format in the full list, the
    // simplified list and the page bits. BMP, PCX, PNG, TGA and JPEG 2000 use one page in both
    // modes.
    const std::array<TTabSheet*, 8> full{TabSheetJPEG1, TabSheetTIFF1, TabSheetGIF1,
                                         TabSheetBMP1,  TabSheetPCX1,  TabSheetPNG1,
                                         TabSheetTGA1,  TabSheetJ20001};
    const std::array<TTabSheet*, 8> simplified{TabSheetJPEG2, TabSheetTIFF2, TabSheetGIF2,
                                               TabSheetBMP1,  TabSheetPCX1,  TabSheetPNG1,
                                               TabSheetTGA1,  TabSheetJ20001};
    const std::array<TIOPreviewsPages, 8> bits{ipJPEG, ipTIFF, ipGIF, ipBMP,
                                               ipPCX,  ipPNG,  ipTGA, ipJPEG2000};
    // Hides every tab first, so only the chosen formats come back.
    for (int32_t i = 0; i < PageControl1->PageCount(); ++i)
        PageControl1->Pages(i)->SetTabVisible(false);
    // The record's format entry names, through DialogPages, which page bit fits the record. The
    // entry may be null.
    const TVLFileFormatInfo* entry = FindFileFormatInfo(Params->FileType);
    const auto& order = Simplified ? simplified : full;
    TTabSheet* active = nullptr;
    TTabSheet* firstShown = nullptr;
    for (size_t i = 0; i < order.size(); ++i) {
        // A page is shown when Pages holds ipAll or the page's own bit. For example, ipJPEG |
        // ipGIF in simplified mode shows TabSheetJPEG2 and TabSheetGIF2.
        if ((Pages & (ipAll | bits[i])) == 0) continue;
        order[i]->SetTabVisible(true);
        if (firstShown == nullptr) firstShown = order[i];
        // Of the shown pages whose bit is in the entry's DialogPages, the last one becomes active.
        if (entry != nullptr && (entry->DialogPages & bits[i]) != 0) active = order[i];
    }
    // A record whose page is not shown opens on the first page shown.
    PageControl1->SetActivePage(active != nullptr ? active : firstShown);
}

void TfIOPreviews::ApplySimplifiedLayout() {
    // These five pages serve both modes, so their full-layout size labels move up to the
    // simplified place.
    for (const TIOPreviewsSizeLabels* sizes :
         {&BMPSizes, &PCXSizes, &PNGSizes, &TGASizes, &J2000Sizes}) {
        sizes->OriginalCaption->SetTop(SimplifiedSizesTop);
        sizes->CompressedCaption->SetTop(SimplifiedSizesTop);
        sizes->Original->SetTop(SimplifiedSizesTop + 16);
        sizes->Compressed->SetTop(SimplifiedSizesTop + 16);
    }
    // 302 pixels at 96 dpi, scaled to the screen, e.g. 453 at 144 dpi.
    chkLockPreview->SetTop(Screen->PixelsPerInch() * 302 / 96);
    // Hides the advanced PNG, TGA and JPEG 2000 controls. Their working-copy values are still
    // written back by Button1Click.
    for (TControl* control :
         std::initializer_list<TControl*>{Label54, Panel1, GroupBox3, Label63, Panel5, Label64,
                                          Edit13, Label65, Edit14, Label71, ComboBox15})
        control->Hide();
}

void TfIOPreviews::Localize(TMsgLanguage Language) {
    // text gives the plain message; labelOf finds a label by its component name.
    auto text = [Language](uint8_t Message) { return GetLanguageMessage(Message, Language); };
    auto labelOf = [this](const char16_t* Name) {
        // A static cast, so every name in the table below must belong to a TLabel made by the
        // Build methods.
        return static_cast<TLabel*>(FindComponent(Name));
    };
    SetCaption(text(msgParametersPreview));
    Button3->SetCaption(text(msgPreview));
    Label1->SetCaption(Colon(msgOriginal, Language));
    Label2->SetCaption(Colon(msgResult, Language));
    Button1->SetCaption(text(msgOK));
    Button2->SetCaption(text(msgCancel));
    chkLockPreview->SetCaption(text(msgLockPreview));
    Button4->SetCaption(text(msgApply));
    // Each message lists the labels that take it with a colon. The size captions cover every page,
    // full and simplified.
    const std::pair<uint8_t, std::vector<const char16_t*>> colonLabels[] = {
        {msgQuality, {u"Label23", u"Label72"}},
        {msgDCTMethod, {u"Label26"}},
        {msgSmoothingFactor, {u"Label27"}},
        {msgOriginalSize,
         {u"Label3", u"Label73", u"Label67", u"Label9", u"Label77", u"Label22", u"Label83",
          u"Label39", u"Label45", u"Label50", u"Label58"}},
        {msgCompressedSize,
         {u"Label24", u"Label75", u"Label69", u"Label17", u"Label79", u"Label29", u"Label85",
          u"Label41", u"Label47", u"Label52", u"Label60"}},
        {msgCompression, {u"Label5", u"Label81", u"Label37", u"Label43", u"Label56"}},
        {msgImageIndex, {u"Label6", u"Label20"}},
        {msgPhotometric, {u"Label57", u"Label71", u"Label7"}},
        {msgName, {u"Label12", u"Label64"}},
        {msgDescription, {u"Label13", u"Label65"}},
        {msgPageName, {u"Label14"}},
        {msgPageNumber, {u"Label15"}},
        {msgHorizPositionInch, {u"Label8"}},
        {msgVertPositionInch, {u"Label10"}},
        {msgColors,
         {u"Label19", u"Label82", u"Label21", u"Label87", u"Label38", u"Label44", u"Label49",
          u"Label62"}},
        {msgTransparentColor, {u"Label34"}},
        {msgBackground, {u"Label35", u"Label54", u"Label63"}},
        {msgHorizPosition, {u"Label31"}},
        {msgVertPosition, {u"Label32"}},
        {msgDelayTime, {u"Label33"}},
        {msgFilter, {u"Label55"}},
        {msgRate, {u"Label66"}},
    };
    for (const auto& [message, names] : colonLabels)
        for (const char16_t* name : names)
            labelOf(name)->SetCaption(Colon(message, Language));
    // The "of" between page number and page count takes no colon.
    labelOf(u"Label16")->SetCaption(text(msgOf));
    CheckBox2->SetCaption(text(msgOptimalHuffman));
    CheckBox3->SetCaption(text(msgProgressive));
    CheckBox1->SetCaption(Colon(msgCompression, Language));
    CheckBox4->SetCaption(Colon(msgTransparent, Language));
    CheckBox5->SetCaption(Colon(msgInterlaced, Language));
    // Unlike the GIF interlace box, the PNG one has no colon.
    CheckBox6->SetCaption(text(msgInterlaced));
    for (TGroupBox* box : {GroupBox5, GroupBox2, GroupBox3})
        box->SetCaption(Spaced(msgAdvanced, Language));
    GroupBox1->SetCaption(Spaced(msgScannedDocumentInfo, Language));
    // The ampersand gives the palette dialog's Cancel button an accelerator, as the default
    // "&Cancel" has.
    CancelCaption = u"&" + text(msgCancel);
}

void TfIOPreviews::SetDialogFont(const TFont& Font) {
    // Walks every component the form owns, and the first class that matches supplies the font.
    // Pages, panels, track bars and views keep their own fonts.
    for (int32_t i = 0; i < ComponentCount(); ++i) {
        TComponent* component = Components(i);
        TFont* font = nullptr;
        if (auto* label = dynamic_cast<TCustomLabel*>(component))
            font = label->Font();
        else if (auto* edit = dynamic_cast<TCustomEdit*>(component))
            font = edit->Font();
        else if (auto* button = dynamic_cast<TButton*>(component))
            font = button->Font();
        else if (auto* check = dynamic_cast<TCheckBox*>(component))
            font = check->Font();
        else if (auto* combo = dynamic_cast<TComboBox*>(component))
            font = combo->Font();
        else if (auto* box = dynamic_cast<TGroupBox*>(component))
            font = box->Font();
        if (font != nullptr) font->Assign(Font);
    }
}

bool TfIOPreviews::LZWAvailable() {
    // LZW is offered only when a TIFF LZW compressor has been set in DefaultTiffLZWCompress.
    return DefaultTiffLZWCompress != nullptr;
}

int32_t TfIOPreviews::TIFFCompressionToItem(TVLTIFFCompression Compression) {
    // Items 0 to 4 are tcNone to tcG4Fax. Later items shift by one when LZW is listed, e.g. ZIP is
    // item 8 with LZW and item 7 without.
    const int32_t lzw = LZWAvailable() ? 1 : 0;
    switch (Compression) {
    case tcNone:
    case tcCCITT1D:
    case tcG3Fax1D:
    case tcG3Fax2D:
    case tcG4Fax:
        // Relies on these five values being 0 to 4, the same as their item indexes.
        return Compression;
    case tcLZW:
        return lzw == 1 ? 5 : 6;
    case tcJPEG:
        return 5 + lzw;
    case tcPackBits:
        return 6 + lzw;
    case tcZIP:
        return 7 + lzw;
    default:
        // An unknown compression shows as UNCOMPRESSED.
        return 0;
    }
}

TVLTIFFCompression TfIOPreviews::ItemToTIFFCompression(int32_t Item) {
    // Inverse of TIFFCompressionToItem. For example, item 6 is JPEG when LZW is listed and
    // PACKBITS when it is not.
    const bool lzw = LZWAvailable();
    switch (Item) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
        return static_cast<TVLTIFFCompression>(Item);
    case 5:
        return lzw ? tcLZW : tcJPEG;
    case 6:
        return lzw ? tcJPEG : tcPackBits;
    case 7:
        return lzw ? tcPackBits : tcZIP;
    case 8:
        return lzw ? tcZIP : tcNone;
    default:
        // No selection (-1), or an index past the list, gives tcNone.
        return tcNone;
    }
}

// ---- Record, working copy and controls ------------------------------------------------------

void TfIOPreviews::ReadParams() {
    // Copies the record into the working-copy fields that the controls edit. Nothing goes back
    // into the record until Button1Click.
    const TIOParamsVals& p = *Params;
    JpegQuality = p.JpegQuality;
    JpegColorSpace = p.JpegColorSpace;
    JpegOptimalHuffman = p.JpegOptimalHuffman;
    JpegSmoothing = p.JpegSmoothing;
    JpegProgressive = p.JpegProgressive;
    // A DCT method past dmFloat is not taken, so the previous working value stays.
    if (p.JpegDCTMethod <= dmFloat) JpegDCTMethod = p.JpegDCTMethod;
    J2000Rate = p.J2000Rate;
    J2000ColorSpace = p.J2000ColorSpace;
    TiffLZWDecompress = p.TiffLZWDecompress;
    TiffLZWCompress = p.TiffLZWCompress;
    TiffCompression = p.TiffCompression;
    TiffImageIndex = p.TiffImageIndex;
    TiffPhotometric = p.TiffPhotometric;
    TiffXPos = p.TiffXPos;
    TiffYPos = p.TiffYPos;
    TiffDocumentName = p.TiffDocumentName;
    TiffImageDescription = p.TiffImageDescription;
    TiffPageName = p.TiffPageName;
    TiffPageNumber = p.TiffPageNumber;
    TiffPageCount = p.TiffPageCount;
    // TIFF and GIF each keep their own copy of the depth, so edits on one page do not move the
    // other.
    TiffSamplesPerPixel = p.SamplesPerPixel;
    TiffBitsPerSample = p.BitsPerSample;
    GifLZWDecompress = p.GifLZWDecompress;
    GifLZWCompress = p.GifLZWCompress;
    GifImageIndex = p.GifImageIndex;
    GifXPos = p.GifXPos;
    GifYPos = p.GifYPos;
    GifDelayTime = p.GifDelayTime;
    GifTransparent = p.GifTransparent;
    GifTransparentColor = p.GifTransparentColor;
    GifInterlaced = p.GifInterlaced;
    GifBackground = p.GifBackground;
    GifBitsPerSample = p.BitsPerSample;
    const int32_t samples = p.SamplesPerPixel;
    const int32_t bits = p.BitsPerSample;
    BmpCompression = p.BmpCompression;
    // One-sample depths 1, 4 and 8 map to items 0, 1 and 2 (1/4 and 4/4 give 0 and 1). Three
    // samples of 5 or 8 bits map to 16M, and any other depth keeps the previous choice.
    if (samples == 1 && (bits == 1 || bits == 4 || bits == 8)) BmpColors = bits == 8 ? 2 : bits / 4;
    if (samples == 3 && (bits == 5 || bits == 8)) BmpColors = 3;
    PcxCompression = p.PcxCompression;
    // Same mapping for PCX, except that any three-sample record maps to 16M.
    if (samples == 1 && (bits == 1 || bits == 4 || bits == 8)) PcxColors = bits == 8 ? 2 : bits / 4;
    if (samples == 3) PcxColors = 3;
    // PNG and TGA colour items come from GrayOrColorItem, e.g. 8 bits by 1 sample gives 256.
    PngColors = GrayOrColorItem(bits, samples);
    PngInterlaced = p.PngInterlaced;
    PngBackground = p.PngBackground;
    PngFilter = p.PngFilter;
    PngCompression = p.PngCompression;
    TgaColors = GrayOrColorItem(bits, samples);
    TgaBackground = p.TgaBackground;
    TgaCompressed = p.TgaCompressed;
    TgaImageName = p.TgaImageName;
    TgaDescription = p.TgaDescription;
}

void TfIOPreviews::ShowPageValues() {
    // Cleared so that the SetText, SetPosition and SetItemIndex calls below do not run handlers,
    // which would write back into the working copy.
    ControlsReady = false;
    TVLBitmap* source = Vistrel1->GetVLBitmap();
    // The original size is the source's row length in bytes times its height, e.g. 3000 bytes by
    // 2000 rows gives 6000000. It is 0 when the view has no bitmap.
    const int64_t original = source == nullptr ? 0
                                               : static_cast<int64_t>(source->GetRowLen()) *
                                                     static_cast<int64_t>(source->GetHeight());
    const TTabSheet* page = PageControl1->ActivePage();
    const std::pair<const TTabSheet*, TIOPreviewsSizeLabels*> sizes[] = {
        {TabSheetJPEG1, &JPEG1Sizes}, {TabSheetJPEG2, &JPEG2Sizes}, {TabSheetTIFF1, &TIFF1Sizes},
        {TabSheetTIFF2, &TIFF2Sizes}, {TabSheetGIF1, &GIF1Sizes},   {TabSheetGIF2, &GIF2Sizes},
        {TabSheetBMP1, &BMPSizes},    {TabSheetPCX1, &PCXSizes},    {TabSheetPNG1, &PNGSizes},
        {TabSheetTGA1, &TGASizes},    {TabSheetJ20001, &J2000Sizes}};
    // Only the active page's original-size label is updated; the others keep their text.
    for (const auto& [sheet, labels] : sizes)
        if (sheet == page) labels->Original->SetCaption(NumberText(original) + SizeUnit);
    // Only the active page's controls are filled. The other pages are filled when they become
    // active, through PageControl1Change.
    if (page == TabSheetJPEG1) {
        Edit22->SetText(NumberText(JpegQuality));
        TrackBar13->SetPosition(JpegQuality);
        ComboBox13->SetItemIndex(JpegColorSpace);
        ComboBox1->SetItemIndex(JpegDCTMethod);
        CheckBox2->SetChecked(JpegOptimalHuffman);
        CheckBox3->SetChecked(JpegProgressive);
        Edit23->SetText(NumberText(JpegSmoothing));
    } else if (page == TabSheetJPEG2) {
        Edit16->SetText(NumberText(JpegQuality));
        TrackBar2->SetPosition(JpegQuality);
    } else if (page == TabSheetJ20001) {
        // The rate in thousandths, rounded, e.g. 0.125 gives 125.
        const int32_t rate = static_cast<int32_t>(std::lround(J2000Rate * 1000));
        Edit15->SetText(NumberText(rate));
        TrackBar1->SetPosition(rate);
        ComboBox15->SetItemIndex(J2000ColorSpace);
    } else if (page == TabSheetTIFF1) {
        // Colour item from depth: 1 bit is B/W, 2 to 4 bits is 16, 5 to 8 bits is 256 and 16 bits
        // is 65536, while 8 bits by 3 samples is 16M. Any other depth leaves the list's current
        // item.
        const int32_t bits = TiffBitsPerSample;
        if (TiffSamplesPerPixel == 1) {
            if (bits == 1)
                ComboBox4->SetItemIndex(0);
            else if (bits >= 2 && bits <= 4)
                ComboBox4->SetItemIndex(1);
            else if (bits >= 5 && bits <= 8)
                ComboBox4->SetItemIndex(2);
            else if (bits == 16)
                ComboBox4->SetItemIndex(3);
        } else if (TiffSamplesPerPixel == 3 && bits == 8) {
            ComboBox4->SetItemIndex(4);
        }
        ComboBox2->SetItemIndex(TIFFCompressionToItem(TiffCompression));
        Edit1->SetText(NumberText(TiffImageIndex));
        ComboBox3->SetItemIndex(TiffPhotometric);
        // The photometric then overrides the colour item. CMYK through CIELab give 16M; the two
        // gray ones give B/W at 1 bit and 256 otherwise; the rest move a B/W choice to 16M.
        if (TiffPhotometric >= tpCMYK && TiffPhotometric <= tpCIELab)
            ComboBox4->SetItemIndex(4);
        else if (TiffPhotometric <= tpBlackIsZero)
            ComboBox4->SetItemIndex(bits == 1 ? 0 : 2);
        else if (ComboBox4->ItemIndex() == 0)
            ComboBox4->SetItemIndex(4);
        Edit4->SetText(StrFromAnsi(TiffDocumentName));
        Edit5->SetText(StrFromAnsi(TiffImageDescription));
        Edit6->SetText(StrFromAnsi(TiffPageName));
        Edit7->SetText(NumberText(TiffPageNumber));
        Edit8->SetText(NumberText(TiffPageCount));
        Edit2->SetText(NumberText(TiffXPos));
        Edit3->SetText(NumberText(TiffYPos));
    } else if (page == TabSheetTIFF2) {
        ComboBox16->SetItemIndex(TIFFCompressionToItem(TiffCompression));
        // Fax compressions force 1 bit by 1 sample, and JPEG forces 8 by 3. Unlike on the full
        // page, this changes the working copy itself.
        if (TiffCompression >= tcCCITT1D && TiffCompression <= tcG4Fax) {
            TiffBitsPerSample = 1;
            TiffSamplesPerPixel = 1;
        } else if (TiffCompression == tcJPEG) {
            TiffBitsPerSample = 8;
            TiffSamplesPerPixel = 3;
        }
        const int32_t bits = TiffBitsPerSample;
        if (TiffSamplesPerPixel == 1) {
            if (bits == 1)
                ComboBox17->SetItemIndex(0);
            else if (bits >= 2 && bits <= 4)
                ComboBox17->SetItemIndex(1);
            else if (bits >= 5 && bits <= 8)
                ComboBox17->SetItemIndex(2);
        } else if (TiffSamplesPerPixel == 3 && bits == 8) {
            ComboBox17->SetItemIndex(3);
        }
    } else if (page == TabSheetGIF1) {
        // The list index is bits minus one, e.g. 8 bits selects 256.
        ComboBox5->SetItemIndex(GifBitsPerSample - 1);
        Edit9->SetText(NumberText(GifImageIndex));
        CheckBox4->SetChecked(GifTransparent);
        Label34->SetEnabled(GifTransparent);
        Panel3->SetEnabled(GifTransparent);
        Panel3->SetColor(RGBTripleToColor(GifTransparentColor));
        CheckBox5->SetChecked(GifInterlaced);
        Edit10->SetText(NumberText(GifXPos));
        Edit11->SetText(NumberText(GifYPos));
        Edit12->SetText(NumberText(GifDelayTime));
        Panel4->SetColor(RGBTripleToColor(GifBackground));
    } else if (page == TabSheetGIF2) {
        ComboBox18->SetItemIndex(GifBitsPerSample - 1);
    } else if (page == TabSheetBMP1) {
        ComboBox6->SetItemIndex(BmpCompression);
        ComboBox7->SetItemIndex(BmpColors);
    } else if (page == TabSheetPCX1) {
        ComboBox8->SetItemIndex(PcxCompression);
        ComboBox9->SetItemIndex(PcxColors);
    } else if (page == TabSheetPNG1) {
        ComboBox10->SetItemIndex(PngColors);
        CheckBox6->SetChecked(PngInterlaced);
        Panel1->SetColor(RGBTripleToColor(PngBackground));
        ComboBox11->SetItemIndex(PngFilter);
        ComboBox12->SetItemIndex(PngCompression);
    } else if (page == TabSheetTGA1) {
        ComboBox14->SetItemIndex(TgaColors);
        Panel5->SetColor(RGBTripleToColor(TgaBackground));
        CheckBox1->SetChecked(TgaCompressed);
        Edit13->SetText(StrFromAnsi(TgaImageName));
        Edit14->SetText(StrFromAnsi(TgaDescription));
    }
    // Handlers act again once every control shows the working copy.
    ControlsReady = true;
}

void TfIOPreviews::ColorsOfItem(const std::array<std::array<int32_t, 2>, 5>& Table, int32_t Item,
                                int32_t& Bits, int32_t& Samples) {
    // The clamp makes no selection (-1) read row 0, and any index past the table read row 4.
    const auto& entry = Table[static_cast<size_t>(std::clamp(Item, 0, 4))];
    Bits = entry[0];
    Samples = entry[1];
}

// Writes a row's depth into a record: the source's record when previewing, or Params when OK or
// Apply writes back.
void TfIOPreviews::DepthOfItem(const std::array<std::array<int32_t, 2>, 5>& Table, int32_t Item,
                               TIOParamsVals& Params) {
    int32_t bits = 0, samples = 0;
    ColorsOfItem(Table, Item, bits, samples);
    Params.BitsPerSample = bits;
    Params.SamplesPerPixel = samples;
}

void TfIOPreviews::LockedPreview() {
    // Without Lock Preview, changes wait for the Preview button.
    if (!chkLockPreview->Checked()) return;
    UpdatePreview();
    // Repaints the result view once the new preview is in it.
    Vistrel2->Paint();
}

// ---- Control handlers -----------------------------------------------------------------------

void TfIOPreviews::TrackBar13Change(TObject*) {
    // Ignored while the dialog is filling the controls itself.
    if (!ControlsReady) return;
    const int32_t smoothing = NumberOf(Edit23, 0);
    // A call that changes nothing stops here, such as the echo of a track bar that Edit22Change
    // has just set.
    const bool same =
        TrackBar13->Position() == JpegQuality && ComboBox13->ItemIndex() == JpegColorSpace &&
        ComboBox1->ItemIndex() == JpegDCTMethod && CheckBox2->Checked() == JpegOptimalHuffman &&
        smoothing == JpegSmoothing && CheckBox3->Checked() == JpegProgressive;
    if (same) return;
    JpegQuality = TrackBar13->Position();
    // The edit is updated with handlers off, so Edit22Change does not run again.
    ControlsReady = false;
    Edit22->SetText(NumberText(JpegQuality));
    ControlsReady = true;
    JpegColorSpace = static_cast<TVLJpegColorSpace>(std::max(ComboBox13->ItemIndex(), 0));
    JpegDCTMethod = static_cast<TVLJpegDCTMethod>(std::max(ComboBox1->ItemIndex(), 0));
    JpegOptimalHuffman = CheckBox2->Checked();
    JpegSmoothing = smoothing;
    JpegProgressive = CheckBox3->Checked();
    LockedPreview();
    Button4->SetEnabled(true);
}

void TfIOPreviews::Edit22Change(TObject* Sender) {
    if (!ControlsReady) return;
    // An unreadable quality counts as 50 and an unreadable smoothing as 0.
    const int32_t quality = NumberOf(Edit22, 50);
    const int32_t smoothing = NumberOf(Edit23, 0);
    // Moves the track bar with handlers off, then calls TrackBar13Change itself. That method takes
    // the quality from the track bar and the smoothing from Edit23.
    if (quality != JpegQuality || smoothing != JpegSmoothing) {
        ControlsReady = false;
        TrackBar13->SetPosition(quality);
        ControlsReady = true;
        TrackBar13Change(Sender);
    }
    // Apply is enabled even when the typed value matches the working copy.
    Button4->SetEnabled(true);
}

void TfIOPreviews::TrackBar2Change(TObject*) {
    // Stops early when the simplified track already matches the quality, e.g. after Edit16Change
    // has moved it.
    if (!ControlsReady || TrackBar2->Position() == JpegQuality) return;
    JpegQuality = TrackBar2->Position();
    ControlsReady = false;
    Edit16->SetText(NumberText(JpegQuality));
    ControlsReady = true;
    LockedPreview();
    Button4->SetEnabled(true);
}

void TfIOPreviews::Edit16Change(TObject* Sender) {
    if (!ControlsReady) return;
    // Unreadable text counts as 50.
    const int32_t quality = NumberOf(Edit16, 50);
    if (quality != JpegQuality) {
        ControlsReady = false;
        TrackBar2->SetPosition(quality);
        ControlsReady = true;
        TrackBar2Change(Sender);
    }
    Button4->SetEnabled(true);
}

void TfIOPreviews::TrackBar1Change(TObject*) {
    if (!ControlsReady) return;
    // Compared in thousandths, so a track at 250 matches a stored rate of 0.25.
    if (TrackBar1->Position() == std::lround(J2000Rate * 1000) &&
        ComboBox15->ItemIndex() == J2000ColorSpace)
        return;
    // A position of 250 gives a rate of 0.25.
    J2000Rate = TrackBar1->Position() / 1000.0;
    J2000ColorSpace = static_cast<TVLJ2000ColorSpace>(std::max(ComboBox15->ItemIndex(), 0));
    ControlsReady = false;
    Edit15->SetText(NumberText(std::lround(J2000Rate * 1000)));
    ControlsReady = true;
    LockedPreview();
    Button4->SetEnabled(true);
}

void TfIOPreviews::Edit15Change(TObject* Sender) {
    if (!ControlsReady) return;
    // Unreadable text counts as 1000 thousandths, a rate of 1.0.
    const double rate = NumberOf(Edit15, 1000) / 1000.0;
    if (rate != J2000Rate) {
        ControlsReady = false;
        // Limits the value to the range -1 to 1001 before truncating, so typing 2500 sets the
        // track to 1001. TrackBar1Change then takes the rate from the track position, not from the
        // text.
        TrackBar1->SetPosition(static_cast<int32_t>(std::clamp(rate * 1000, -1.0, 1001.0)));
        ControlsReady = true;
        TrackBar1Change(Sender);
    }
    Button4->SetEnabled(true);
}

void TfIOPreviews::ComboBox2Click(TObject* Sender) {
    if (!ControlsReady) return;
    // Handlers are off while one list adjusts the other, so the adjusted list's OnClick does not
    // run this method again.
    ControlsReady = false;
    // A photometric choice adjusts colours. The two gray choices turn any colour beyond B/W into
    // 256; RGB, and CMYK onward, give 16M; RGBPALETTE gives 256; TRANSPMASK leaves the colours as
    // they are.
    if (Sender == ComboBox3) {
        const int32_t photometric = ComboBox3->ItemIndex();
        if (photometric <= 1 && ComboBox4->ItemIndex() > 0)
            ComboBox4->SetItemIndex(2);
        else if (photometric == 2 || photometric >= 5)
            ComboBox4->SetItemIndex(4);
        else if (photometric == 3)
            ComboBox4->SetItemIndex(2);
    } else if (Sender == ComboBox4) {
        // A colour choice adjusts the photometric. B/W under a non-gray photometric gives
        // BLACKISZERO; 16 gives RGBPALETTE; 256 under RGB, or under anything past RGBPALETTE,
        // gives RGBPALETTE.
        const int32_t colors = ComboBox4->ItemIndex();
        const int32_t photometric = ComboBox3->ItemIndex();
        if (colors == 0 && photometric > 1)
            ComboBox3->SetItemIndex(1);
        else if (colors == 1)
            ComboBox3->SetItemIndex(3);
        else if (colors == 2 && (photometric == 2 || photometric > 3))
            ComboBox3->SetItemIndex(3);
    }
    ControlsReady = true;
    const TVLTIFFCompression compression = ItemToTIFFCompression(ComboBox2->ItemIndex());
    const auto photometric = static_cast<TVLTIFFPhotometric>(std::max(ComboBox3->ItemIndex(), 0));
    // CMYK keeps 8 bits by 4 samples. Every other photometric takes its depth from TiffFullColors,
    // e.g. item 4 gives 8 by 3.
    int32_t bits = 8;
    int32_t samples = 4;
    if (photometric != tpCMYK) ColorsOfItem(TiffFullColors, ComboBox4->ItemIndex(), bits, samples);
    // Only a change of compression, photometric or depth is stored here and previewed.
    if (compression != TiffCompression || photometric != TiffPhotometric ||
        bits != TiffBitsPerSample || samples != TiffSamplesPerPixel) {
        TiffCompression = compression;
        TiffPhotometric = photometric;
        TiffBitsPerSample = bits;
        TiffSamplesPerPixel = samples;
        LockedPreview();
    }
    // The index, positions, page numbers and text tags do not change the image, so they are read
    // on every call without a preview.
    TiffImageIndex = NumberOf(Edit1, 0);
    TiffXPos = NumberOf(Edit2, 0);
    TiffYPos = NumberOf(Edit3, 0);
    TiffPageNumber = NumberOf(Edit7, 0);
    TiffPageCount = NumberOf(Edit8, 0);
    TiffDocumentName = AnsiFromStr(Edit4->Text());
    TiffImageDescription = AnsiFromStr(Edit5->Text());
    TiffPageName = AnsiFromStr(Edit6->Text());
    Button4->SetEnabled(true);
}

void TfIOPreviews::ComboBox16Change(TObject* Sender) {
    if (!ControlsReady) return;
    // Starts from the working copy, so whichever list was not touched keeps its value.
    TVLTIFFCompression compression = TiffCompression;
    TVLTIFFPhotometric photometric = TiffPhotometric;
    int32_t bits = TiffBitsPerSample;
    int32_t samples = TiffSamplesPerPixel;
    ControlsReady = false;
    // A compression change: fax modes force the 2-colour item, 1 bit by 1 sample and BlackIsZero.
    // JPEG forces 16M, 8 by 3 and YCbCr. Other modes leave the colours alone.
    if (Sender == ComboBox16) {
        compression = ItemToTIFFCompression(ComboBox16->ItemIndex());
        if (compression >= tcCCITT1D && compression <= tcG4Fax) {
            ComboBox17->SetItemIndex(0);
            bits = 1;
            samples = 1;
            photometric = tpBlackIsZero;
        } else if (compression == tcJPEG) {
            ComboBox17->SetItemIndex(3);
            bits = 8;
            samples = 3;
            photometric = tpYCbCr;
        }
    } else {
        // A colour change: any depth over 1 bit drops a fax compression to UNCOMPRESSED.
        ColorsOfItem(TiffSimplifiedColors, ComboBox17->ItemIndex(), bits, samples);
        if (bits > 1 && compression <= tcG4Fax) {
            ComboBox16->SetItemIndex(0);
            compression = tcNone;
        }
        // JPEG falls back only when the depth is neither 8 bits nor 3 samples. For example, 16
        // colours (4 by 1) drops JPEG, while 256 (8 by 1) keeps it.
        if (bits != 8 && samples != 3 && compression == tcJPEG) {
            ComboBox16->SetItemIndex(0);
            compression = tcNone;
        }
        if (bits == 16 && samples == 1) photometric = tpBlackIsZero;
    }
    ControlsReady = true;
    if (compression != TiffCompression || photometric != TiffPhotometric ||
        bits != TiffBitsPerSample || samples != TiffSamplesPerPixel) {
        TiffCompression = compression;
        TiffPhotometric = photometric;
        TiffBitsPerSample = bits;
        TiffSamplesPerPixel = samples;
        LockedPreview();
    }
    Button4->SetEnabled(true);
}

void TfIOPreviews::ComboBox5Click(TObject*) {
    if (!ControlsReady) return;
    // Item i is i + 1 bits, and no selection gives 1.
    const int32_t bits = std::max(ComboBox5->ItemIndex(), 0) + 1;
    // Only depth and interlacing change the preview; the other fields are read below on every
    // call.
    if (bits != GifBitsPerSample || CheckBox5->Checked() != GifInterlaced) {
        GifBitsPerSample = bits;
        GifInterlaced = CheckBox5->Checked();
        LockedPreview();
    }
    GifImageIndex = NumberOf(Edit9, 0);
    GifXPos = NumberOf(Edit10, 0);
    GifYPos = NumberOf(Edit11, 0);
    GifDelayTime = NumberOf(Edit12, 0);
    GifTransparent = CheckBox4->Checked();
    // The transparent colour can be picked only while transparency is on.
    Label34->SetEnabled(GifTransparent);
    Panel3->SetEnabled(GifTransparent);
    GifInterlaced = CheckBox5->Checked();
    Button4->SetEnabled(true);
}

void TfIOPreviews::ComboBox18Change(TObject*) {
    if (!ControlsReady) return;
    // Same mapping as the full GIF list.
    const int32_t bits = std::max(ComboBox18->ItemIndex(), 0) + 1;
    if (bits != GifBitsPerSample) {
        GifBitsPerSample = bits;
        LockedPreview();
    }
    Button4->SetEnabled(true);
}

// The colours and run-length boxes of BMP and PCX: a new choice is stored and previewed.
void TfIOPreviews::ColorsAndCompressionChange(TComboBox* ColorsBox, TComboBox* CompressionBox,
                                              int32_t& Colors, uint8_t& Compression) {
    if (!ControlsReady) return;
    // Both lists are compared, so a change to either one stores both.
    if (ColorsBox->ItemIndex() == Colors && CompressionBox->ItemIndex() == Compression) return;
    // No colour selection counts as the first item, and any compression item past the first stores
    // 1.
    Colors = std::max(ColorsBox->ItemIndex(), 0);
    Compression = CompressionBox->ItemIndex() > 0 ? 1 : 0;
    LockedPreview();
    Button4->SetEnabled(true);
}

void TfIOPreviews::ComboBox6Change(TObject*) {
    ColorsAndCompressionChange(ComboBox7, ComboBox6, BmpColors, BmpCompression);
}

void TfIOPreviews::ComboBox8Change(TObject*) {
    ColorsAndCompressionChange(ComboBox9, ComboBox8, PcxColors, PcxCompression);
}

void TfIOPreviews::ComboBox10Change(TObject*) {
    if (!ControlsReady) return;
    // No selection counts as item 0 in each list.
    const int32_t colors = std::max(ComboBox10->ItemIndex(), 0);
    const auto filter = static_cast<TVLPNGFilter>(std::max(ComboBox11->ItemIndex(), 0));
    const int32_t compression = std::max(ComboBox12->ItemIndex(), 0);
    if (colors != PngColors || CheckBox6->Checked() != PngInterlaced || filter != PngFilter ||
        compression != PngCompression) {
        PngColors = colors;
        PngInterlaced = CheckBox6->Checked();
        PngFilter = filter;
        PngCompression = compression;
        LockedPreview();
    }
    Button4->SetEnabled(true);
}

void TfIOPreviews::ComboBox14Click(TObject*) {
    if (!ControlsReady) return;
    const int32_t colors = std::max(ComboBox14->ItemIndex(), 0);
    if (colors != TgaColors || CheckBox1->Checked() != TgaCompressed) {
        TgaColors = colors;
        TgaCompressed = CheckBox1->Checked();
        LockedPreview();
    }
    // The names are read on every call without a preview, since they do not change the image.
    TgaImageName = AnsiFromStr(Edit13->Text());
    TgaDescription = AnsiFromStr(Edit14->Text());
    Button4->SetEnabled(true);
}

// ---- OK, Apply, preview button, page change -------------------------------------------------

void TfIOPreviews::Button1Click(TObject*) {
    // Writes only the active page's format into the record and sets its file type, so OK and Apply
    // save the format shown. Working values of the other pages are not written.
    TIOParamsVals& p = *Params;
    const TTabSheet* page = PageControl1->ActivePage();
    if (page == TabSheetJPEG1 || page == TabSheetJPEG2) {
        p.JpegQuality = JpegQuality;
        p.JpegColorSpace = JpegColorSpace;
        // The same dmFloat bound as in ReadParams.
        if (JpegDCTMethod <= dmFloat) p.JpegDCTMethod = JpegDCTMethod;
        p.JpegOptimalHuffman = JpegOptimalHuffman;
        p.JpegSmoothing = JpegSmoothing;
        p.JpegProgressive = JpegProgressive;
        p.FileType = 3;
    } else if (page == TabSheetTIFF1 || page == TabSheetTIFF2) {
        p.TiffCompression = TiffCompression;
        // The image index goes through SetImageIndex; the GIF branch uses the same call.
        p.SetImageIndex(TiffImageIndex);
        p.TiffPhotometric = TiffPhotometric;
        p.TiffXPos = TiffXPos;
        p.TiffYPos = TiffYPos;
        p.TiffDocumentName = TiffDocumentName;
        p.TiffImageDescription = TiffImageDescription;
        p.TiffPageName = TiffPageName;
        p.TiffPageNumber = TiffPageNumber;
        p.TiffPageCount = TiffPageCount;
        p.SamplesPerPixel = TiffSamplesPerPixel;
        p.BitsPerSample = TiffBitsPerSample;
        // AskDepth runs after bits and samples are set, as in PreviewActivePage.
        p.AskDepth();
        p.FileType = 1;
    } else if (page == TabSheetGIF1 || page == TabSheetGIF2) {
        p.SetImageIndex(GifImageIndex);
        p.GifXPos = GifXPos;
        p.GifYPos = GifYPos;
        p.GifDelayTime = GifDelayTime;
        p.GifTransparent = GifTransparent;
        p.GifTransparentColor = GifTransparentColor;
        p.GifInterlaced = GifInterlaced;
        p.GifBackground = GifBackground;
        p.BitsPerSample = GifBitsPerSample;
        p.FileType = 2;
    } else if (page == TabSheetBMP1) {
        p.BmpCompression = BmpCompression;
        DepthOfItem(BmpColorTable, BmpColors, p);
        p.FileType = 5;
    } else if (page == TabSheetPCX1) {
        p.PcxCompression = PcxCompression;
        DepthOfItem(PcxColorTable, PcxColors, p);
        p.FileType = 4;
    } else if (page == TabSheetPNG1) {
        DepthOfItem(PngTgaColors, PngColors, p);
        p.PngBackground = PngBackground;
        p.PngInterlaced = PngInterlaced;
        p.PngFilter = PngFilter;
        p.PngCompression = PngCompression;
        p.FileType = 8;
    } else if (page == TabSheetTGA1) {
        DepthOfItem(PngTgaColors, TgaColors, p);
        p.TgaBackground = TgaBackground;
        p.TgaCompressed = TgaCompressed;
        p.TgaImageName = TgaImageName;
        p.TgaDescription = TgaDescription;
        p.FileType = 11;
    } else if (page == TabSheetJ20001) {
        // JPEG 2000 is written at 8 bits, with one sample for GrayScale and three otherwise, and
        // file type 14.
        p.BitsPerSample = 8;
        p.SamplesPerPixel = J2000ColorSpace == j2GrayScale ? 1 : 3;
        p.J2000ColorSpace = J2000ColorSpace;
        p.J2000Rate = J2000Rate;
        p.FileType = 14;
    }
}

void TfIOPreviews::Button3Click(TObject*) {
    UpdatePreview();
}

void TfIOPreviews::Button4Click(TObject* Sender) {
    // Apply writes like OK but keeps the dialog open. The next change enables it again.
    Button1Click(Sender);
    Button4->SetEnabled(false);
}

void TfIOPreviews::SpeedButton1Click(TObject*) {
    // Ticking Lock Preview previews at once. The Preview button is enabled only while the box is
    // clear.
    if (chkLockPreview->Checked()) UpdatePreview();
    Button3->SetEnabled(!chkLockPreview->Checked());
}

void TfIOPreviews::PageControl1Changing(TObject*, bool&) {
    // Controls run no handlers while the page switches.
    ControlsReady = false;
}

void TfIOPreviews::PageControl1Change(TObject*) {
    // Entering a page re-reads the record, so edits not applied on the page just left are lost,
    // and Apply starts disabled.
    ControlsReady = true;
    ReadParams();
    ShowPageValues();
    if (chkLockPreview->Checked()) UpdatePreview();
    Button4->SetEnabled(false);
}

void TfIOPreviews::FormResize(TObject*) {
    // 1 paints stripes and 2 a texture; other values leave Image1 as it is. The bitmap is
    // repainted at the image's new size.
    if (DialogsBackground != 1 && DialogsBackground != 2) return;
    TBitmap* bitmap = Image1->Picture()->Bitmap();
    if (DialogsBackground == 1)
        PaintStripedBackground(bitmap, Image1->Width(), Image1->Height());
    else
        PaintTexturedBackground(bitmap, Image1->Width(), Image1->Height());
    Image1->Invalidate();
}

// ---- Live preview ---------------------------------------------------------------------------

void TfIOPreviews::UpdatePreview() {
    // Does nothing until FormActivate has finished.
    if (!Activated) return;
    const TCursor oldCursor = Screen->Cursor();
    Screen->SetCursor(crHourGlass);
    // The memory stream holds the real JPEG or JPEG 2000 output so it can be decoded into the
    // result. The null stream is read only for its size, for the other formats.
    TMemoryStream memory;
    TNulStream counter;
    // Cursor and progress bar are restored on both paths, and an exception is passed on after
    // that.
    try {
        Vistrel1->GetIO()->SetDefaultDitherMethod(DialogDitherMethod);
        ProgressOffset = 0;
        PreviewActivePage(memory, counter);
    } catch (...) {
        ProgressBar1->SetPosition(0);
        Screen->SetCursor(oldCursor);
        throw;
    }
    ProgressBar1->SetPosition(0);
    Screen->SetCursor(oldCursor);
    // The new result takes the source view's zoom and position.
    Vistrel1ViewChange(Vistrel1, 0);
}

void TfIOPreviews::ShowCompressedSize(std::initializer_list<TLabel*> Labels, int64_t Size) {
    // A format with two pages updates both pages' labels.
    for (TLabel* label : Labels)
        label->SetCaption(NumberText(Size) + SizeUnit);
}

void TfIOPreviews::PreviewActivePage(TStream& Memory, TStream& Counter) {
    // Settings go into the source IO's own record, not into Params, so previewing does not change
    // what OK saves.
    TVistrelIO* src = Vistrel1->GetIO();
    TIOParamsVals& sp = src->IOParams();
    const TTabSheet* page = PageControl1->ActivePage();
    // With divisor 1 and offset 0, the bar shows the save progress as reported.
    ProgressDivisor = 1;
    if (page == TabSheetJPEG1 || page == TabSheetJPEG2) {
        // Saving fills the first half of the bar and decoding the second. At divisor 2, 60 percent
        // of the save shows as 30, and 60 percent of the load as 30 + 50 = 80.
        ProgressDivisor = 2;
        sp.JpegQuality = JpegQuality;
        sp.JpegColorSpace = JpegColorSpace;
        sp.JpegDCTMethod = JpegDCTMethod;
        sp.JpegOptimalHuffman = JpegOptimalHuffman;
        sp.JpegSmoothing = JpegSmoothing;
        sp.JpegProgressive = JpegProgressive;
        src->SaveToStreamJPEG(Memory);
        // The size of the real encoded stream. The result view then decodes that stream, so it
        // shows the actual loss.
        ShowCompressedSize({JPEG1Sizes.Compressed, JPEG2Sizes.Compressed}, Memory.GetSize());
        // Rewinds the stream before reading it back.
        Memory.SetPosition(0);
        ProgressOffset = 50;
        Vistrel2->GetIO()->LoadFromStreamJPEG(Memory);
    } else if (page == TabSheetJ20001) {
        ProgressDivisor = 2;
        sp.J2000Rate = J2000Rate;
        sp.J2000ColorSpace = J2000ColorSpace;
        sp.BitsPerSample = 8;
        // The preview encodes three samples whatever colour space is chosen.
        sp.SamplesPerPixel = 3;
        src->SaveToStreamJ2K(Memory);
        ShowCompressedSize({J2000Sizes.Compressed}, Memory.GetSize());
        Memory.SetPosition(0);
        ProgressOffset = 50;
        Vistrel2->GetIO()->LoadFromStreamJ2K(Memory);
    } else if (page == TabSheetTIFF1 || page == TabSheetTIFF2) {
        sp.TiffLZWCompress = TiffLZWCompress;
        sp.TiffLZWDecompress = TiffLZWDecompress;
        sp.TiffCompression = TiffCompression;
        sp.TiffPhotometric = TiffPhotometric;
        sp.SamplesPerPixel = TiffSamplesPerPixel;
        sp.BitsPerSample = TiffBitsPerSample;
        sp.AskDepth();
        // Saved only to count its size. The result is the source, copied and reduced to the chosen
        // depth.
        src->SaveToStreamTIFF(Counter);
        ShowCompressedSize({TIFF1Sizes.Compressed, TIFF2Sizes.Compressed}, Counter.GetSize());
        CopySourceToResult();
        TIOParamsVals& rp = Vistrel2->GetIO()->IOParams();
        // 8-bit one-sample gray converts the result to gray and drops its palette. Photometrics
        // before CMYK reduce the result to a palette. CMYK and later only copy the settings.
        if (TiffPhotometric <= tpBlackIsZero && TiffBitsPerSample == 8 &&
            TiffSamplesPerPixel == 1) {
            rp.Assign(sp);
            Vistrel2->GetProc()->ConvertToGray();
            rp.FreePalette();
        } else if (TiffPhotometric < tpCMYK) {
            ReduceResultToPalette();
        } else {
            rp.Assign(sp);
        }
    } else if (page == TabSheetGIF1 || page == TabSheetGIF2) {
        // The GIF preview uses one sample at the chosen bits.
        sp.BitsPerSample = GifBitsPerSample;
        sp.SamplesPerPixel = 1;
        sp.GifInterlaced = GifInterlaced;
        src->SaveToStreamGIF(Counter);
        ShowCompressedSize({GIF1Sizes.Compressed, GIF2Sizes.Compressed}, Counter.GetSize());
        CopySourceToResult();
        ReduceResultToPalette();
    } else if (page == TabSheetBMP1 || page == TabSheetPCX1) {
        const bool bmp = page == TabSheetBMP1;
        if (bmp)
            sp.BmpCompression = BmpCompression;
        else
            sp.PcxCompression = PcxCompression;
        // Depth comes from the BMP or PCX table.
        DepthOfItem(bmp ? BmpColorTable : PcxColorTable, bmp ? BmpColors : PcxColors, sp);
        if (bmp)
            src->SaveToStreamBMP(Counter);
        else
            src->SaveToStreamPCX(Counter);
        ShowCompressedSize({bmp ? BMPSizes.Compressed : PCXSizes.Compressed}, Counter.GetSize());
        CopySourceToResult();
        TIOParamsVals& rp = Vistrel2->GetIO()->IOParams();
        rp.Assign(sp);
        // A colour count of 256 or less reduces the result; deeper choices leave the copied image
        // as it is.
        const int64_t colors = ColorCountForBits(rp.BitsPerSample, rp.SamplesPerPixel);
        if (colors <= 256)
            Vistrel2->GetProc()->ConvertTo(static_cast<int32_t>(colors), DialogDitherMethod != 0);
    } else if (page == TabSheetPNG1 || page == TabSheetTGA1) {
        const bool png = page == TabSheetPNG1;
        // PNG and TGA share the colour table and the palette reduction.
        DepthOfItem(PngTgaColors, png ? PngColors : TgaColors, sp);
        if (png) {
            sp.PngInterlaced = PngInterlaced;
            sp.PngFilter = PngFilter;
            sp.PngCompression = PngCompression;
            src->SaveToStreamPNG(Counter);
        } else {
            sp.TgaCompressed = TgaCompressed;
            src->SaveToStreamTGA(Counter);
        }
        ShowCompressedSize({png ? PNGSizes.Compressed : TGASizes.Compressed}, Counter.GetSize());
        CopySourceToResult();
        ReduceResultToPalette();
    }
}

void TfIOPreviews::CopySourceToResult() {
    try {
        // On failure, the dialog says so in its caption and carries on, so the parameters can
        // still be edited and saved.
        Vistrel2->Assign(Vistrel1);
    } catch (const Exception&) {
        SetCaption(u"Result can not be shown but parameters may be entered");
    }
}

void TfIOPreviews::ReduceResultToPalette() {
    TIOParamsVals& rp = Vistrel2->GetIO()->IOParams();
    // Takes the source's record, which PreviewActivePage has just set to the chosen depth.
    rp.Assign(Vistrel1->GetIO()->IOParams());
    const int64_t colors = ColorCountForBits(rp.BitsPerSample, rp.SamplesPerPixel);
    // More than 256 colours needs no palette: the copy stays as it is and any palette is freed.
    if (colors > 256) {
        rp.FreePalette();
        return;
    }
    const auto count = static_cast<int32_t>(colors);
    // Allocates a palette of the record's colour count and fills it from the image, dithering when
    // DialogDitherMethod is nonzero.
    TVLRGB* palette = rp.AllocPalette(count);
    Vistrel2->GetProc()->ConvertToPalette(count, palette, DialogDitherMethod != 0);
}

void TfIOPreviews::Vistrel1ViewChange(TObject*, int32_t) {
    // Locked so that zoom and scroll repaint once, together.
    Vistrel2->LockPaint();
    // The source's horizontal zoom sets the result's zoom.
    Vistrel2->SetZoom(Vistrel1->ZoomX());
    Vistrel2->SetViewXY(Vistrel1->ViewX(), Vistrel1->ViewY());
    Vistrel2->UnlockPaint();
}

void TfIOPreviews::Vistrel1Progress(TObject*, int32_t Per) {
    // The divisor is taken as at least 1. For example, divisor 2, offset 50 and Per 40 give 70.
    ProgressBar1->SetPosition(Per / std::max(ProgressDivisor, 1) + ProgressOffset);
}

// ---- Colour swatches ------------------------------------------------------------------------

void TfIOPreviews::PickSwatchColor(TPanel* Swatch, bool AllowFreeColor) {
    TIOParamsVals& rp = Vistrel2->GetIO()->IOParams();
    // A palette-only swatch with no palette yet first runs a preview, which may build a palette in
    // the result's record.
    if (rp.GetPalette() == nullptr && !AllowFreeColor) UpdatePreview();
    if (rp.GetPalette() != nullptr) {
        TVistrelPaletteDialog dialog(this);
        // The record's palette may be shorter than its bits promise (one copied from a file).
        const int64_t promised = ColorCountForBits(rp.BitsPerSample, rp.SamplesPerPixel);
        dialog.SetPalette(rp.GetPalette(),
                          static_cast<int32_t>(std::min<int64_t>(promised, rp.GetPaletteCount())));
        dialog.CancelButton->SetCaption(CancelCaption);
        // The swatch changes only when a colour is picked.
        if (dialog.Execute()) Swatch->SetColor(dialog.PickedColor);
    } else if (AllowFreeColor) {
        // Without a palette, only swatches that allow a free colour open the colour dialog; the
        // others stay as they are.
        ColorDialog1->Color = Swatch->Color();
        if (ColorDialog1->Execute()) Swatch->SetColor(ColorDialog1->Color);
    }
}

void TfIOPreviews::Panel3Click(TObject*) {
    PickSwatchColor(Panel3, false);
    // The swatch colour is copied back even when the dialog was cancelled, which then stores the
    // colour it already showed.
    ColorToRGBTriple(Panel3->Color(), GifTransparentColor);
    Button4->SetEnabled(true);
}

void TfIOPreviews::Panel4Click(TObject*) {
    PickSwatchColor(Panel4, false);
    // The GIF background follows the same path as the transparent colour.
    ColorToRGBTriple(Panel4->Color(), GifBackground);
    Button4->SetEnabled(true);
}

void TfIOPreviews::Panel1Click(TObject*) {
    PickSwatchColor(Panel1, true);
    // The PNG background can come from the palette or from the free colour dialog.
    ColorToRGBTriple(Panel1->Color(), PngBackground);
    Button4->SetEnabled(true);
}

void TfIOPreviews::Panel5Click(TObject*) {
    PickSwatchColor(Panel5, true);
    // The TGA background works like the PNG one, through its own working field.
    ColorToRGBTriple(Panel5->Color(), TgaBackground);
    Button4->SetEnabled(true);
}
