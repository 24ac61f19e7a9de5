// The vector-object view: a single-image view that keeps lines, boxes, ellipses, arcs, bitmaps,
// texts, rulers, polylines, angles, memos, label lines and user objects in image pixels and draws
// them over the image; with its shared bitmap table, selection, template object, measurement in
// physical units and the registry of user-object extensions.
#pragma once

#include "imaging/core/VLCanvas.h"
#include "imaging/core/VLImagingAnnot.h"
#include "imaging/view/VLViewParams.h"
#include "imaging/view/VistrelView.h"
#include "imaging/views/VLTextC.h"
#include "platform/gfx/Picture.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TTimer;
class TVistrelVect;
struct TVLVObject;

// Object ids besides the indices of the object array.
constexpr int32_t VLV_TEMPLATE = -1;
constexpr int32_t VLV_LAST = -2;
// "All objects" where an operation takes it, "no object" where a search returns it.
constexpr int32_t VLV_ALL = -3;
constexpr int32_t VLV_NONE = -4;

enum TVLVObjectKind : uint8_t {
    vlvkNone,
    vlvkLine,
    vlvkBox,
    vlvkEllipse,
    vlvkArc,
    vlvkBitmap,
    vlvkText,
    vlvkRuler,
    vlvkPolyline,
    vlvkAngle,
    vlvkMemo,
    vlvkLabelLine,
    vlvkUserObject
};

enum TVLVObjectFlag : uint8_t {
    vlvfSelectable = 1,
    vlvfMovable = 2,
    vlvfSizeable = 4,
    vlvfVisible = 8,
};
using TVLVObjectFlags = uint8_t;

enum TVLUnits : uint8_t {
    vluPIXELS,
    vluINCHES,
    vluKM,
    vluMETERS,
    vluCENTIMETERS,
    vluMILLIMETERS,
    vluMICRONS,
    vluNANOMETERS
};

// Bit number = order.
enum TVLVInteractItem : uint32_t {
    vliMeasureArea = 1u << 0,
    vliMeasurePerimeter = 1u << 1,
    vliAddLine = 1u << 2,
    vliAddBox = 1u << 3,
    vliAddEllipse = 1u << 4,
    vliAddBitmap = 1u << 5,
    vliAddText = 1u << 6,
    vliSelectObjects = 1u << 7,
    vliMeasureLength = 1u << 8,
    vliAddRuler = 1u << 9,
    vliAddPolyline = 1u << 10,
    vliAddAngle = 1u << 11,
    vliAddMemo = 1u << 12,
    vliAddLabelLine = 1u << 13,
    vliEditPolyline = 1u << 14,
    vliIgnoreClicks = 1u << 15,
    vliAddUserObject = 1u << 16,
};
using TVLVInteract = uint32_t;

enum TVLVUndoMode : uint8_t { vlumSeparated, vlumShared };

// The lfQuality of a text object's font, by its text quality index.
constexpr std::array<uint8_t, 7> VectTextQualities = {4, 5, 6, 0, 1, 3, 2};
// The suffix of each unit in measurement texts.
extern const char16_t* const VectUnitSuffixes[8];

// A point of a curved text's path: fractions of the object's width and height.
struct TVLVCurvePoint {
    double X = 0;
    double Y = 0;
};

struct TVLVPoint {
    int32_t X = 0;
    int32_t Y = 0;
};

// The client rectangle a drawing touched, grown point by point, and the pen width it used.
struct TVLVDrawnBounds {
    int32_t X1 = 2000000000;
    int32_t Y1 = 2000000000;
    int32_t X2 = -2000000000;
    int32_t Y2 = -2000000000;
    int32_t Margin = 0;

    void Reset() { *this = TVLVDrawnBounds{}; }
    void Extend(int32_t X, int32_t Y);
};

// The extension of a user object: an instance of a class of the named-class list. The view
// calls these only for an object that has one.
class TVLVObjectExtension : public TObject {
public:
    TVistrelVect* Owner = nullptr;
    TVLVObject* Record = nullptr;
    int32_t Index = -1;
    int32_t Tag = 0;

    // After loading, once the owner is set.
    virtual void Initialize() {}
    virtual void SetObjectIndex(int32_t Value) { Index = Value; }
    virtual void WriteToStream(TStream&) {}
    virtual void ReadFromStream(TStream&) {}
    virtual std::unique_ptr<TVLVObjectExtension> Clone() const = 0;
    // Client coordinates.
    virtual void MouseDown(TMouseButton, TShiftState, int32_t, int32_t) {}
    virtual void MouseUp(TMouseButton, TShiftState, int32_t, int32_t) {}
    virtual void MouseMove(TShiftState, int32_t, int32_t) {}
    virtual void MouseEnter() {}
    virtual void MouseLeave() {}
    virtual void KeyDown(uint16_t, TShiftState) {}
    // Dest with the corners (X1, Y1, X2, Y2) in its pixels and the destination pixels per image
    // pixel.
    virtual void Draw(TBitmap*, int32_t, int32_t, int32_t, int32_t, double, double, bool) {}
};

using TVLVExtensionFactory = std::function<std::unique_ptr<TVLVObjectExtension>()>;

// Adds a class to the named-class list, or replaces the factory of a name already there.
void RegisterVectObjectClass(const AnsiString& Name, TVLVExtensionFactory Factory);
// An instance of the class registered under Name (exact, case-sensitive), nil for none.
std::unique_ptr<TVLVObjectExtension> CreateVectObjectExtension(const AnsiString& Name);
// The name the extension's class was registered under; empty for none. Classes are told apart
// by their dynamic type.
AnsiString VectObjectClassName(const TVLVObjectExtension& Extension);

// The fields of an object that a plain copy carries over.
struct TVLVObjectFields {
    int32_t X1 = 0, Y1 = 0, X2 = 0, Y2 = 0;
    TVLVObjectKind Kind = vlvkNone;
    // 0..255, 255 opaque.
    int32_t Transparency = 255;
    // Free for the host; owned (in UserDataBytes) when UserDataLength > 0.
    void* UserData = nullptr;
    int32_t UserDataLength = 0;
    std::vector<uint8_t> UserDataBytes;
    bool KeepAspect = false;
    // 0 none, 1 inverted triangle, 2 arrowhead.
    uint8_t BeginShape = 0;
    uint8_t EndShape = 0;
    int32_t ShapeWidth = 10;
    int32_t ShapeLength = 20;
    TColor LabelBrushColor = 0xFFFFFF;
    TBrushStyle LabelBrushStyle = bsSolid;
    uint8_t LabelAtEnd = 1;
    // 0 box, 1 box with outline, 2 rounded box, 3 ellipse.
    uint8_t LabelBorder = 1;
    // The label box as last drawn, in image pixels.
    TRect LabelBox;
    TColor PenColor = 0x000000;
    TPenStyle PenStyle = psSolid;
    int32_t PenWidth = 1;
    TColor BrushColor = 0xFFFFFF;
    TBrushStyle BrushStyle = bsClear;
    bool Highlight = false;
    double ArcStart = 0;
    double ArcEnd = 6.283185307179586;
    int32_t BitmapSlot = -1;
    bool BitmapBorder = false;
    // Windows-1252 text.
    AnsiString Text;
    // Empty = none.
    std::optional<TVLMarkFont> Font;
    uint8_t TextQuality = 0;
    // 0 left, 1 right, 2 and 3 centred.
    uint8_t Alignment = 0;
    bool AutoSize = false;
    bool PlainMemo = true;
    std::vector<TVLVCurvePoint> CurvePoints;
    // Tenths of a degree; -10 follows the curve.
    int32_t CurveAngle = -10;
    bool Editable = true;
    // Memo: one index into Formats per character (empty = none).
    std::vector<int32_t> FormatIndices;
    std::vector<TVLVCharFormat> Formats;
    int32_t LineSpacing = 0;
    TColor BorderColor = 0xFFFFFF;
    TPenStyle BorderStyle = psSolid;
    int32_t LineHeight = 0;
    bool MemoBitmap = false;
    // Percent of the width or height.
    double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
    TBrushStyle MemoBackgroundStyle = bsSolid;
    AnsiString Name;
    int32_t Tag = 0;
    TVLVObjectFlags Flags = vlvfSelectable | vlvfMovable | vlvfSizeable | vlvfVisible;
    TVLUnits RulerUnit = vluPIXELS;
    // 0 ticks, 1 label at the start, 2 centred, 3 at the end.
    uint8_t RulerType = 2;
    // Vertices in the reference frame (RefX1..RefY2).
    std::vector<TVLVPoint> PolyPoints;
    int32_t RefX1 = 0, RefY1 = 0, RefX2 = 0, RefY2 = 0;
    bool Closed = false;
    // The vertices as last drawn, in client pixels.
    std::vector<TPoint> ClientPoints;
    // First arm end, vertex, second arm end; X = AngleUnplaced marks a point not yet placed.
    std::array<TVLVPoint, 3> AnglePoints{};
    TRect DragStartBox;
    TVLVDrawnBounds Drawn;

    int32_t CurveCount() const { return static_cast<int32_t>(CurvePoints.size()); }
    int32_t PolyCount() const { return static_cast<int32_t>(PolyPoints.size()); }
};

constexpr int32_t AngleUnplaced = -1000000;

// One object: the copyable fields plus the owned shadow and extension.
struct TVLVObject : TVLVObjectFields {
    TVLVObject();
    ~TVLVObject();
    TVLVObject(TVLVObject&&) noexcept;
    TVLVObject& operator=(TVLVObject&&) noexcept;

    std::unique_ptr<TVLVSoftShadow> Shadow;
    std::unique_ptr<TVLVObjectExtension> Extension;
};

// A slot of the shared bitmap table.
struct TVLVBitmapSlot {
    std::unique_ptr<TVLBitmap> Bitmap;
    int32_t UseCount = 0;
};

using TVLUserSelectObject = std::function<void(TObject* Sender, int32_t hobj)>;
using TVLVMeasureHintEvent = std::function<void(TObject* Sender, String& Text, double Value)>;
using TVLVDragLenEndEvent = std::function<void(TObject* Sender, double Value)>;
using TVLVNewObject = std::function<void(TObject* Sender, int32_t hobj)>;
using TVLVObjectMoveResizeEvent = std::function<void(TObject* Sender, int32_t hobj, int32_t Grip,
                                                     int32_t& OffsetX, int32_t& OffsetY)>;
using TVLVObjectClickEvent = std::function<void(TObject* Sender, int32_t hobj)>;
// DestRect holds the mapped corners (x1', y1', x2', y2').
using TVLDrawObjectEvent = std::function<void(TObject* Sender, int32_t hobj, TBitmap* Dest,
                                              TRect DestRect, bool DrawingAlpha, bool& Handled)>;

class TVistrelVect : public TVistrelView {
public:
    explicit TVistrelVect(TComponent* AOwner);
    ~TVistrelVect() override;

    // ---- Overrides of the view ----
    void Update() override;
    void Paint() override;
    void SetDpiX(int32_t Value) override;
    void SetDpiY(int32_t Value) override;
    void SetDpi(int32_t X, int32_t Y) override;
    void SetMouseInteract(TVLMouseInteract Value) override;
    void DoViewChange(int32_t Change) override;
    void OffsetDragPoints(int32_t DX, int32_t DY) override;
    void ComposeBackBuffer(TVLBitmap& Dest, bool DrawBoxes, bool DrawBackground,
                           const TRect* Clip) override;
    bool DrawsOverComposition() override { return !HideObjectsOnScreen && !FObjects.empty(); }
    // nil removes every object; another vector view's objects are copied in.
    void Assign(TObject* Source);

    // ---- Virtual operations of the vector view ----
    virtual void DoVectorialChanged();
    virtual void PlaceTextEditor();
    virtual void DoObjectMoveResize(int32_t hobj, int32_t Grip, int32_t& OffsetX, int32_t& OffsetY);
    virtual void DoObjectClick(int32_t hobj);
    virtual void DoObjectDblClick(int32_t hobj);
    virtual void DoObjectOver(int32_t hobj);
    virtual void SetAntialiasDraw(bool Value);
    virtual void DoVectorialChangedOnce();
    virtual void DoNewObject(int32_t hobj);
    virtual void DoUserSelectObject(int32_t hobj);
    virtual void DoUserDeselectObject(int32_t hobj);

    // ---- Objects (VLVect.cpp) ----
    // The record of an id: nil for -4, -3 and an index that names no object.
    TVLVObject* GetObjectRecord(int32_t hobj);
    int32_t ObjectsCount() const { return static_cast<int32_t>(FObjects.size()); }
    // The room of the object array (grows in steps of 512 plus 10 spare).
    int32_t ObjectsCapacity() const { return static_cast<int32_t>(FObjects.capacity()); }
    // Object indices in drawing order, topmost last.
    const std::vector<int32_t>& ZOrder() const { return FZOrder; }
    int32_t AddObject(const TVLVObject& Source);
    void RemoveAllObjects();
    void FreeObjectParts(TVLVObject& Object);
    void CopyObjectsTo(TVistrelVect& Dest);
    void GetObjectsExtent(TRect& Rect);
    void CancelInteraction();
    void CompactBitmaps();

    // Property access by id: reads of an id that names no object give the default, writes to it
    // change nothing; writes to -1 change the template, writes to an object call Update.
    void* GetObjUserData(int32_t hobj);
    int32_t GetObjUserDataLength(int32_t hobj);
    // Length > 0: the object keeps its own copy of Length bytes of Data (stored in files);
    // 0: Data is kept as the host's pointer.
    void SetObjUserData(int32_t hobj, const void* Data, int32_t Length);
    // The font record, nil for none.
    const TVLMarkFont* GetObjLogFont(int32_t hobj);
    // Takes the font's face, size, style and charset, and its colour as the pen colour.
    void SetObjFont(int32_t hobj, TFont& Font);
    TFontStyles GetObjFontStyles(int32_t hobj);
    // The bitmap of the object's slot, nil for none.
    TVLBitmap* GetObjBitmap(int32_t hobj);
    void SetObjBitmap(int32_t hobj, TVLBitmap* Bitmap);
    void SetObjBitmapIndex(int32_t hobj, int32_t Slot);
    int32_t BitmapSlotCount() const { return static_cast<int32_t>(FBitmaps.size()); }
    const TVLVBitmapSlot& BitmapSlot(int32_t Index) const { return FBitmaps[Index]; }

    // ---- Selection (-2 = the last object) ----
    void AddToSelection(int32_t hobj);
    void SelectObject(int32_t hobj);
    bool IsSelObject(int32_t hobj);
    void UnSelObject(int32_t hobj);
    void UnSelAllObjects();
    const std::vector<int32_t>& SelectedObjects() const { return FSelected; }

    // ---- Measurement (VLVectMeasure.cpp) ----
    TVLUnits MUnit() const { return FMUnit; }
    void SetMUnit(TVLUnits Value);
    int32_t FloatDigits() const { return FFloatDigits; }
    void SetFloatDigits(int32_t Value);
    int32_t FloatPrecision() const { return FFloatPrecision; }
    void SetFloatPrecision(int32_t Value);
    double MeasureScale() const { return FMeasureScale; }
    void SetMeasureScale(double Value);
    double UnitsPerPixelX() const { return FUnitsX; }
    double UnitsPerPixelY() const { return FUnitsY; }
    void ComputeUnitsPerPixel(double& X, double& Y, TVLUnits Unit);
    // Value as measurement text: fixed format, FloatPrecision, FloatDigits.
    String MeasureText(double Value);
    // Length in MUnit of a drag from client (X0, Y0) to (X, Y): each axis counts its pixels,
    // ends included, whichever way it runs.
    double MeasureDragLength(int32_t X0, int32_t Y0, int32_t X, int32_t Y);
    double GetSelectionPerimeter();
    double GetSelectionArea();
    // Client point; -1000000 for either coordinate means the stored hint position.
    void ShowMeasureHint(int32_t X, int32_t Y);
    void HideMeasureHint();
    // Forgets the saved background without drawing it (a repaint has covered it).
    void DropMeasureHintBackground() { FHintSave.reset(); }
    void RefreshMeasureHint();
    // The hint is shown only while this is set; (X0, Y0) is the client point a length
    // measurement runs from.
    void SetMeasureHintActive(bool Value, int32_t X0 = 0, int32_t Y0 = 0);
    double LastMeasuredValue() const { return FLastMeasured; }
    // Client coordinates; Length -1 measures the client line. Font nil: the canvas font.
    void DrawRuler(TVLCanvas& Canvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                   const TVLMarkFont* Font, TVLVDrawnBounds& Bounds, double InvZoomX,
                   double InvZoomY, uint8_t RulerType, int32_t PenWidth, TColor Color,
                   TVLUnits Unit, double Length);
    // The placed points in client pixels (Count 1 to 3).
    void DrawAngle(TVLCanvas& Canvas, const TPoint* Points, int32_t Count, const TVLMarkFont* Font,
                   double Zoom, TVLVDrawnBounds& Bounds, int32_t PenWidth, TColor Color);
    // How many ticks the last scale ruler drew.
    int32_t LastRulerTickCount() const { return FLastRulerTicks; }

    // ---- Painting (VLVectPaint.cpp) ----
    void DrawObjectsToBitmap(TVLBitmap* Image, bool ToImage, int32_t hobj, bool Antialias,
                             TBitmap* Dest);
    bool DrawObject(TVLVObject& Object, int32_t hobj, bool AlphaPass, int32_t S,
                    TVLBitmap* WorkImage, bool ZoomToClient, bool ClipToView, TBitmap* Dest);
    void DrawObjectGrips(TCanvas* Canvas);
    int32_t DrawnObjectCount() const { return FDrawnObjects; }
    bool FastDrawing() const { return FFastDrawing; }

    // ---- VLV and ALL formats, public (VLVectIO.cpp) (begin) ----
    // Writes a VLV block at the stream position and leaves the stream at its end.
    void SaveObjectsToStream(TStream& Stream);
    // Replaces every object with those of the VLV block at the stream position.
    bool LoadObjectsFromStream(TStream& Stream);
    bool LoadObjectsFromFile(const String& FileName);
    // Writes an ALL block: the layers block in LayersFormat, then the VLV block.
    void SaveLayersAndObjectsToStream(TStream& Stream, int32_t LayersFormat);
    bool LoadLayersAndObjectsFromStream(TStream& Stream);
    bool LoadLayersAndObjectsFromFile(const String& FileName);
    // Writes the record of one object, or with -3 of every object in z-order.
    void SaveObjectRecord(TStream& Stream, int32_t hobj);
    // Reads one record of a block of version Version ("1" to "Q") at the stream position and
    // adds its object; a group record adds its nested records instead and gives -4. Slots are
    // kept only when BitmapsLoaded (else -1). Raises EReadError on a damaged record; an
    // extension class that is not registered gives -4 with nothing added.
    int32_t LoadObjectRecord(TStream& Stream, char Version, bool BitmapsLoaded);
    // ---- VLV and ALL formats, public (end) ----

    // ---- Text editing and object undo, public (VLVectEdit.cpp) (begin) ----
    void StartTextEdit();
    void EndTextEdit();
    // A snapshot of the objects when ObjAutoUndo is on (own list or the processing undo list).
    void AutoSaveObjUndo();
    void SaveObjUndo();
    // At the end of a mouse release: drops the automatic snapshot when the interaction changed
    // nothing.
    void DropUnchangedObjUndo();
    // The own snapshot list (ObjUndoMode vlumSeparated), oldest first.
    int32_t ObjUndoCount() const { return static_cast<int32_t>(FObjUndo.size()); }
    // A VLV block; nil out of range. A host restores it with LoadObjectsFromStream from 0.
    TMemoryStream* ObjUndoStream(int32_t Index) const;
    void RemoveNewestObjUndo();
    void ClearObjUndo();
    // The hidden editors of text objects and memos, made on first use and owned by the view.
    TVLEdit* TextEditor();
    TVLTextControl* MemoEditor();
    // Kept by the memo editor.
    TNotifyEvent GetOnTextEditCursorMoved();
    void SetOnTextEditCursorMoved(const TNotifyEvent& Value);
    // Escape ends text editing; F2 edits the first selected object when it is a text or memo.
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    // WM_KEYDOWN (the selected user object's extension hears the key), WM_GETDLGCODE, WM_SIZE
    // (ends editing and any interaction), WM_SETFOCUS (passed on to the open editor).
    void Dispatch(TMessage& Message) override;
    // ---- Text editing and object undo, public (end) ----

    // ---- Rendering into the image, public (VLVectRender.cpp) (begin) ----
    // hobj -3 (or -1) renders every object, -2 the last one. The image's alpha channel is not
    // changed.
    void RenderObjectsToBitmap(TVLBitmap* Bitmap, bool Antialias, int32_t hobj);
    void RenderObjectsToImage(bool Antialias);
    // ---- Rendering into the image, public (end) ----

    // ---- Mouse interaction, public (VLVectMouse.cpp) (begin) ----
    // Image point: the visible object nearest to it (the topmost of equal ones), -3 for none or
    // none within MaxSelectionDistance; Distance in image pixels.
    int32_t FindObjectAt(int32_t X, int32_t Y, bool SelectableOnly, double& Distance);
    // Client point, any object.
    int32_t FindObjectAt(int32_t X, int32_t Y, double& Distance);
    // Image pixels.
    double ObjectDistance(const TVLVObject& Object, int32_t X, int32_t Y);
    // Client point: the position in the selection list of the first selected object with a grip
    // there, -4 for none; Grip 1 (x1, y1), 2 (x2, y2), 3 move, 4 (x2, y1), 5 (x1, y2), 6 to 9
    // the left, right, top and bottom edge middles, 10 to 12 the points of an angle.
    int32_t FindGripAt(int32_t X, int32_t Y, int32_t& Grip);
    // Client point; OnDown: from a press, which leaves a click on a selected object to the
    // release.
    void ClickSelect(TShiftState Shift, int32_t X, int32_t Y, bool OnDown);
    // Moves the sides of Grip by image pixels; KeepAspect keeps the ratio of the drag start box.
    void ResizeObject(int32_t hobj, int32_t Grip, int32_t DX, int32_t DY, bool KeepAspect);
    // Image pixels: the corners and the placed angle points.
    void MoveObject(int32_t hobj, int32_t DX, int32_t DY);
    // Adds each object (hobj -3) or the one given whose ordered corners lie inside Rect (image
    // pixels, edges included) to the selection.
    void SelectObjectsInRect(int32_t hobj, const TRect& Rect);
    // ---- Mouse interaction, public (end) ----

    // ---- Published properties ----
    bool ShareBitmaps = true;
    bool ZoomObjectsWidth = true;
    TResampleFilter BitmapResampleFilter = rfNone;
    int32_t ObjUndoLimit = 1;
    bool ObjAutoUndo = false;
    bool ObjAntialias = true;
    bool SelectOnMouseDown = true;
    TPicture* ObjGripImage() const { return FGripImage.get(); }
    TVLVUndoMode ObjUndoMode = vlumSeparated;
    TNotifyEvent OnSelectObject;
    TVLUserSelectObject OnUserSelectObject;
    TVLUserSelectObject OnUserDeselectObject;
    TVLVMeasureHintEvent OnMeasureHint;
    TNotifyEvent OnVectorialChanged;
    // Never fired by the view.
    TNotifyEvent OnBeforeVectorialChanged;
    TVLVDragLenEndEvent OnDragLenEnd;
    TVLVNewObject OnNewObject;
    TVLVObjectMoveResizeEvent OnObjectMoveResize;
    TVLVObjectClickEvent OnObjectClick;
    TVLVObjectClickEvent OnObjectDblClick;
    TVLVObjectClickEvent OnObjectOver;
    TKeyEvent OnTextKeyDown;
    TNotifyEvent OnActivateTextEdit;
    TNotifyEvent OnDeactivateTextEdit;
    TVLDrawObjectEvent OnBeforeDrawObject;
    TVLDrawObjectEvent OnAfterDrawObject;

    // ---- Public state ----
    TVLVInteract VectorInteract = 0;
    bool AntialiasDraw() const { return FAntialiasDraw; }
    bool HideObjects = false;
    bool HideObjectsOnScreen = false;
    uint8_t ObjGripShape = 1;
    int32_t ObjGripSize = 5;
    TPen* ObjGripPen() const { return FGripPen.get(); }
    TBrush* ObjGripBrush() const { return FGripBrush.get(); }
    bool ObjCenterGrip = false;
    bool SelectTransparentBoxes = false;
    int32_t MaxSelectionDistance = -1;
    bool CenterNewObjects = false;
    bool AllowOutsideObjects = true;
    bool RubberBandSelect = true;
    bool EditTextOnCreate = true;
    int32_t PolylineClosing = 0;
    bool PolylineOutside = false;
    bool RulerLabelUpright = true;
    bool AngleBelow180 = false;
    bool FastDragDraw = true;
    bool MeasureLiveSegment = true;
    // The object whose text is being edited, -1 none.
    int32_t EditedObject() const { return FEditedObject; }

protected:
    TVLVObject FTemplate;
    std::vector<TVLVObject> FObjects;
    std::vector<int32_t> FZOrder;
    std::vector<int32_t> FSelected;
    std::vector<TVLVBitmapSlot> FBitmaps;
    int32_t FEditedObject = -1;
    TVLVObjectKind FCreatingKind = vlvkNone;
    int32_t FDraggedGrip = 0;
    int32_t FHoveredObject = -1;
    // An object drag is in progress: bitmaps are stretched without resampling.
    bool FObjectDragging = false;

    // Painting state (VLVectPaint.cpp).
    std::unique_ptr<TBitmap> FWorkBitmap;
    std::unique_ptr<TBitmap> FWorkAlpha;
    bool FFastDrawing = false;
    int32_t FDrawnObjects = 0;
    TTimer* FFastDrawTimer = nullptr;
    void FastDrawTimerTick(TObject* Sender);
    // One line-end shape, filled with the brush as it is (see DrawArrows).
    void DrawArrow(TVLCanvas& Canvas, TVLVObject& Object, uint8_t Shape, int32_t TX, int32_t TY,
                   int32_t OX, int32_t OY, int32_t Length, int32_t Width);
    void DrawLineLabel(TVLCanvas& Canvas, TVLVObject& Object, int32_t X1, int32_t Y1, int32_t X2,
                       int32_t Y2, double ZoomX, double ZoomY);
    void DrawTextObject(TVLCanvas& Canvas, TVLVObject& Object, int32_t hobj, int32_t X1, int32_t Y1,
                        int32_t X2, int32_t Y2, double ZoomX, double ZoomY);
    void DrawBitmapObject(TVLCanvas& Canvas, TVLVObject& Object, TVLBitmap* WorkImage,
                          TBitmap* Dest, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                          int32_t DrawWidth);
    // ---- Painting members added with the painting (begin) ----
    // The mapped corners, zoom factors and drawing pen width of the object being drawn.
    struct TVLVMappedObject {
        int32_t X1, Y1, X2, Y2;
        double ZX, ZY;
        int32_t DrawWidth;
    };
    // The work bitmaps as library bitmaps over their class-library rows; the colour one carries
    // the alpha channel that is composited.
    std::unique_ptr<TVLBitmap> FWorkImage;
    std::unique_ptr<TVLBitmap> FWorkAlphaImage;
    // Mapping of the object being drawn: to client pixels or into an image, at scale S.
    bool FPaintToClient = true;
    int32_t FPaintScale = 1;
    bool FAlphaPassDrawing = false;
    bool DrawsDirectly(const TVLVObject& Object) const;
    void EnsureWorkBitmaps(int32_t Width, int32_t Height);
    TRect ExpectedBounds(const TVLVObject& Object, int32_t S, bool ToImage);
    TRect MappedBox(const TVLVObject& Object, int32_t S, bool ZoomToClient);
    void PrepareWorkArea(const TVLVObject& Object, const TRect& Area, int32_t S, bool ToImage,
                         TBitmap& Dest);
    static void SwapAlphaColors(TVLVObject& Object, std::array<TColor, 4>& Saved, bool ToGrey);
    void DrawObjectOffscreen(TVLVObject& Object, int32_t hobj, int32_t S, bool ToImage,
                             TBitmap* Dest);
    void DrawAlphaPass(TVLVObject& Object, int32_t hobj, int32_t S, bool ToImage,
                       const TRect& Area);
    static void SetObjectBrush(TVLCanvas& Canvas, const TVLVObject& Object);
    void DrawObjectKind(TVLCanvas& Canvas, TVLVObject& Object, int32_t hobj, bool AlphaPass,
                        TVLBitmap* WorkImage, TBitmap* Dest, const TVLVMappedObject& M);
    // The line-end shapes of a line, both filled in the pen's colour under one change of brush.
    void DrawArrows(TVLCanvas& Canvas, TVLVObject& Object, const TVLVMappedObject& M);
    TPoint MapPoint(int32_t X, int32_t Y);
    static void HighlightRect(TBitmap& Dest, const TRect& Box, TColor Color, bool AlphaPass);
    void DrawPolyline(TVLCanvas& Canvas, TVLVObject& Object);
    void DrawCurvedText(TVLCanvas& Canvas, TVLVObject& Object, int32_t X1, int32_t Y1, int32_t X2,
                        int32_t Y2);
    void DrawMemo(TVLCanvas& Canvas, TVLVObject& Object, int32_t X1, int32_t Y1, int32_t X2,
                  int32_t Y2, double ZoomY);
    static void DrawBitmapBorder(TVLBitmap& Target, const TRect& Box, int32_t Width, TColor Color);
    void DrawGrip(TVLCanvas& Canvas, int32_t X, int32_t Y, bool Center);
    void DrawPolylineVertexMarks(TCanvas& Canvas);
    // ---- Painting members added with the painting (end) ----

    // ---- VLV and ALL formats, members (begin) ----
    // Writes and reads the images of the bitmap slots; owned by the view, made on first use.
    TVistrelIO* FSlotIO = nullptr;
    TVistrelIO* SlotIO();
    void SaveSlotImage(TStream& Stream, TVLBitmap& Bitmap);
    std::unique_ptr<TVLBitmap> LoadSlotImage(TStream& Stream, char Version);
    // Replaces the objects, the slots and the scale with those of a block read in full.
    void InstallLoadedObjects(std::vector<TVLVBitmapSlot>& Slots, std::vector<TVLVObject>& Objects,
                              double Scale);
    // ---- VLV and ALL formats, members (end) ----
    // ---- Text editing and object undo, members (begin) ----
    // The open editor (the text edit or the memo editor, nil for none) and the object it edits;
    // ending an edit writes back to that object even when the edited index has moved on.
    TWinControl* FOpenEditor = nullptr;
    int32_t FOpenObject = -1;
    TVLEdit* FTextEditor = nullptr;
    TVLTextControl* FMemoEditor = nullptr;
    std::vector<std::unique_ptr<TMemoryStream>> FObjUndo;
    // Snapshots the newest one pushed out of the full list; they come back when that one is
    // dropped, so that a click that changes nothing leaves the list as it was.
    std::vector<std::unique_ptr<TMemoryStream>> FObjUndoPushedOut;
    // The current mouse interaction took an automatic snapshot.
    bool FObjUndoTaken = false;
    // Ends editing; while the view is being destroyed the object keeps its size and the focus
    // stays where it is.
    void CloseTextEditor(bool Destroying);
    // Ends editing for good: the edited index -1, the editors' handlers detached.
    void ShutDownTextEditing();
    void StartTextObjectEdit(TVLVObject& Object);
    void StartMemoEdit(TVLVObject& Object);
    void PlaceTextObjectEditor(const TVLVObject& Object, const TRect& Box);
    void PlaceMemoEditor(const TVLVObject& Object, const TRect& Box);
    // Width of Text in the text editor's font, measured on the view's canvas.
    int32_t EditorTextWidth(const String& Text);
    void TextEditorChange(TObject* Sender);
    void TextEditorKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void MemoEditorKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void DropNewestSharedObjUndo();
    // ---- Text editing and object undo, members (end) ----
    // ---- Rendering into the image, members (begin) ----
    // Draws onto a 24-bit copy of Image and writes back only the pixels the drawing changed.
    void RenderThroughCopy(TVLBitmap& Image, bool Antialias, int32_t hobj);
    // ---- Rendering into the image, members (end) ----
    // ---- Mouse interaction, members (begin) ----
    void MouseDown(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseMove(TShiftState Shift, int32_t X, int32_t Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int32_t X, int32_t Y) override;
    // A size change (WM_SIZE) ends the interaction.
    void Resize() override;
    // The polyline and angle being built, -1 none.
    int32_t FNewPolyline = -1;
    int32_t FNewAngle = -1;
    // Client pixels.
    TPoint FLastPolyPoint;
    // The polyline vertex and segment being edited, -1 none.
    int32_t FEditVertex = -1;
    int32_t FEditSegment = -1;
    // The current mouse point (client), kept on the image unless measuring.
    TPoint FMousePoint;
    // Image pixels since the button went down.
    TPoint FDragOffset;
    bool FLeftPressed = false;
    bool FDeferredSelect = false;
    bool FAfterDblClick = false;
    bool FDragging = false;
    bool FMeasuringLength = false;
    bool FBandSelecting = false;
    // The inverting shape on the window: 0 none, 1 line, 2 rectangle, 3 ellipse; client corners.
    int32_t FRubberShape = 0;
    TPoint FRubberA, FRubberB;
    TPoint ClampToImage(int32_t X, int32_t Y);
    void DrawRubber(int32_t Shape, TPoint A, TPoint B);
    void EraseRubber();
    void PressLeft(TShiftState Shift, int32_t X, int32_t Y);
    void PressPolyline(TShiftState Shift, int32_t X, int32_t Y);
    void PressAngle(TShiftState Shift, int32_t X, int32_t Y);
    void PressVertex(int32_t X, int32_t Y);
    void PressSelect(TShiftState Shift, int32_t X, int32_t Y);
    void DoubleClickSelect(int32_t X, int32_t Y);
    void DeselectOthers(int32_t hobj);
    void DragCreating(TShiftState Shift, int32_t X, int32_t Y);
    void DragGrips(TShiftState Shift, int32_t X, int32_t Y);
    void DragVertex(int32_t X, int32_t Y);
    void DragBand(int32_t X, int32_t Y);
    void HoverMove(TShiftState Shift, int32_t X, int32_t Y);
    void HoverCursor(TShiftState Shift, int32_t X, int32_t Y);
    void PreviewAngle(int32_t X, int32_t Y);
    void TrackUserObjects(TShiftState Shift, int32_t X, int32_t Y);
    void AddPolylinePoint(TPoint P);
    void FinishPolyline();
    void ReleaseLeft(TShiftState Shift, int32_t X, int32_t Y);
    void CreateOnRelease();
    void AddCreatedObject(int32_t hobj);
    void ReleaseVertex(TShiftState Shift, int32_t X, int32_t Y);
    void ReleaseSelect(TShiftState Shift, int32_t X, int32_t Y);
    TVLVObject* EditedPolyline();
    TVLVObject* UserObjectAt(int32_t X, int32_t Y);
    // ---- Mouse interaction, members (end) ----

private:
    // AddObject; ShareSourceSlot false leaves the copy without a bitmap slot.
    int32_t AppendObject(const TVLVObject& Source, bool ShareSourceSlot);
    // Moves read records to the end of the objects, each keeping its user data, its extension and
    // the slot it names.
    void AdoptObjects(std::vector<TVLVObject>& Records);
    static bool TakesSlot(const TVLVObject& Object);
    // Clears the parts a record of its kind does not hold and orders the corners of the kinds
    // drawn in a box.
    static void TrimToKind(TVLVObject& Object);
    // Puts the object at Index, just stored, on top and tells its extension where it is.
    void PlaceAddedObject(int32_t Index);
    void InitTemplate();
    void MakeErrorIcon(TVLBitmap& Icon);
    void ReleaseBitmapSlot(int32_t Slot);
    int32_t FindFreeBitmapSlot();
    int32_t FindEqualBitmapSlot(TVLBitmap& Bitmap);
    void TakeBitmapSlot(TVLVObject& Object, int32_t Slot);
    void ChangedObject(int32_t hobj);
    void ClearObjectSelection();
    int32_t ResolveSelectionId(int32_t hobj) const;
    void RepointExtensions();
    void RecomputeUnits();

    std::unique_ptr<TPicture> FGripImage;
    std::unique_ptr<TPen> FGripPen;
    std::unique_ptr<TBrush> FGripBrush;
    bool FAntialiasDraw = false;
    bool FChangedOnceFired = false;
    bool FChangedInInteraction = false;

    // Measurement.
    TVLUnits FMUnit = vluPIXELS;
    int32_t FFloatDigits = 2;
    int32_t FFloatPrecision = 15;
    double FMeasureScale = 1.0;
    double FUnitsX = 1.0;
    double FUnitsY = 1.0;
    double FLastMeasured = 0;
    bool FHintActive = false;
    TPoint FHintPos;
    // Where the box went (kept inside the client area); its saved background goes back there.
    TPoint FHintBoxPos;
    TPoint FMeasureFrom;
    std::unique_ptr<TBitmap> FHintSave;
    std::unique_ptr<TFont> FHintFont;
    std::unique_ptr<TBrush> FHintBrush;
    TColor FHintFrameLight = 0xFFFFFF;
    TColor FHintFrameDark = 0x808080;
    int32_t FLastRulerTicks = 0;
    void DrawScaleTicks(TVLCanvas& Canvas, int32_t X1, int32_t Y1, double Len, double CosPhi,
                        double SinPhi, double ZoomX, double ZoomY, TVLUnits Unit, int32_t X2,
                        int32_t Y2, TVLVDrawnBounds& Bounds);
};

// The face and styles of an object's font record on a font, as the objects are drawn.
void ApplyObjectFace(TFont& Font, const TVLVObject& Object);
// The height stored in an object's font record, 0 without one.
int32_t StoredFontHeight(const TVLVObject& Object);
// A memo object's margins, background, frame, border and line layout on a memo control, as the
// memo is drawn and edited (the font and zoom are set by the caller).
void ApplyMemoLayout(TVLTextControl& Memo, const TVLVObject& Object);

// A VLV block at the stream position ("VLV" and a version "1" to "Q"); the position is kept.
bool IsVectObjectsStream(TStream& Stream);
// An ALL block at the stream position; the position is kept.
bool IsLayersAndObjectsStream(TStream& Stream);

// The unit's start-up (clipboard format and named-class list) and shut-down, and their
// registration at the unit's place in the library start-up; register before the program's
// first InitializeLibrary.
void InitializeVectUnit();
void FinalizeVectUnit();
void RegisterVectUnit();
// The id of the clipboard format "VISTREL VECT", 0 until the unit started.
extern uint32_t VectClipboardFormat;
