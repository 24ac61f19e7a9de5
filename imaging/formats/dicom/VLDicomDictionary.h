// The value representations of the DICOM data dictionary's standard elements.
#pragma once

#include <cstdint>

struct TDicomDictionaryEntry {
    uint16_t Group;
    uint16_t Element;
    char VR[3];
};

// The dictionary's VR of (Group, Element): "xs" when the file's own VR is taken (elements
// whose VR depends on the data, private and unknown elements), "!!" for the item and
// delimitation tags, which carry no VR.
const char* DicomDictionaryVR(uint16_t Group, uint16_t Element);
