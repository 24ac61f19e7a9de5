// The library's localised message tables: the texts of its dialogs in twenty languages, kept in
// LibraryMessages and read by message id and language.
#pragma once

#include "imaging/core/VLDefs.h"

// Message ids: the column of a text in every language's row of LibraryMessages.
enum TLibraryMessageId : uint8_t {
    msgPreview,
    msgOriginal,
    msgResult,
    msgOK,
    msgCancel,
    msgLockPreview,
    msgCopyResultToOriginal,
    msgContrast,
    msgBrightness,
    msgHue,
    msgSaturation,
    msgValue,
    msgBaseColor,
    msgNewColor,
    msgLuminosity,
    msgRed,
    msgGreen,
    msgBlue,
    msgFilterValues,
    msgPresets,
    msgDivisor,
    msgLoad,
    msgSave,
    msgEqualization,
    msgThreshold,
    msgEqualize,
    msgHistogram,
    msgGray,
    msgLight,
    msgLeft,
    msgTop,
    msgWidth,
    msgHeight,
    msgColor,
    msgOriginalImageQuantity,
    msgLens,
    msgRefraction,
    msgParametersPreview,
    msgQuality,
    msgDCTMethod,
    msgSmoothingFactor,
    msgGrayScale,
    msgOptimalHuffman,
    msgOriginalSize,
    msgCompressedSize,
    msgAdvanced,
    msgProgressive,
    msgCompression,
    msgImageIndex,
    msgPhotometric,
    msgScannedDocumentInfo,
    msgName,
    msgDescription,
    msgPageName,
    msgPageNumber,
    msgOf,
    msgHorizPositionInch,
    msgVertPositionInch,
    msgColors,
    msgTransparent,
    msgTransparentColor,
    msgInterlaced,
    msgBackground,
    msgHorizPosition,
    msgVertPosition,
    msgDelayTime,
    msgFilter,
    msgWave,
    msgAmplitude,
    msgWaveLength,
    msgPhase,
    msgReflective,
    msgUserFilter,
    msgMorphingFilters,
    msgWindowSize,
    msgMaximum,
    msgMinimum,
    msgOpening,
    msgClosing,
    msgRotate,
    msgFlip,
    msgHorizontal,
    msgVertical,
    msgFrequencyDomainImage,
    msgSelectTheRegionToClean,
    msgClear,
    msgReset,
    msgAnimate,
    msgLoadFilter,
    msgSaveFilter,
    msgBumpMap,
    msgPrint,
    msgMargins,
    msgInches,
    msgRight,
    msgBottom,
    msgPosition,
    msgSize,
    msgNormal,
    msgFitToPage,
    msgStretchToPage,
    msgSizeSpecified,
    msgGammaCorrection,
    msgValue2,
    msgPrintSetup,
    msgLeftMargin,
    msgTopMargin,
    msgRightMargin,
    msgBottomMargin,
    msgLocationSize,
    msgTopLeft,
    msgTopCenter,
    msgTopRight,
    msgCenterLeft,
    msgCenter,
    msgCenterRight,
    msgBottomLeft,
    msgBottomCenter,
    msgBottomRight,
    msgClose,
    msgApply,
    msgMeasureUnits,
    msgUnits,
    msgRate,
    msgAllGraphics,
    msgVideoForWindows,
    msgFile,
    msgMem,
    msgLockPreviewHint,
    msgPrintAll,
    msgPrintSelected,
    msgCommonGraphicFiles,
    msgAllFiles,
    msgHSV,
    msgHSL,
    msgRGB,
    msgFFT,
    msgSharpen,
    msgChannels,
    msgPixel,
    msgFrames,
    msgBit,
    msgByte,
    msgDpi,
    msgKB,
    msgFit
};
static_assert(msgParametersPreview == 37 && msgApply == 120 && msgRate == 123);
static_assert(msgFit == LibraryMessageCount - 1);

// Replaces the text of message Index in Language's row (msUser included) with a copy of Text;
// an index outside the table changes nothing.
void SetLanguageMessage(TMsgLanguage Language, uint8_t Index, const String& Text);
// The text of message Index in Language; an entry with no text reads the English one. msSystem
/// reads the row of the user's locale (English for a language without a row). An index outside
/// the table, or a language outside the enumeration, reads the empty text.
String GetLanguageMessage(uint8_t Index, TMsgLanguage Language);

// Fills the rows of the twenty languages; msSystem's and msUser's rows stay empty.
void InstallMessageTables();
void InstallEnglishMessages();
void InstallItalianMessages();
void InstallGermanMessages();
void InstallSpanishMessages();
void InstallFrenchMessages();
void InstallPortugueseMessages();
void InstallGreekMessages();
void InstallRussianMessages();
void InstallDutchMessages();
void InstallSwedishMessages();
void InstallPolishMessages();
void InstallJapaneseMessages();
void InstallCzechMessages();
void InstallFinnishMessages();
void InstallFarsiMessages();
void InstallChineseMessages();
void InstallChineseTraditionalMessages();
void InstallDanishMessages();
void InstallTurkishMessages();
void InstallKoreanMessages();
