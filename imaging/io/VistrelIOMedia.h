// Frames of video files: the AVI and media members of the I/O component are declared with
// TVistrelIO; this unit adds the Motion-JPEG decompressor the I/O unit installs for the AVI
// frame reader at start-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

/// One Motion-JPEG frame (a JPEG image whose Huffman tables may be left out, the standard ones
/// then applying) into Height bottom-up rows of Width 24-bit pixels, each padded to 4 bytes.
/// False when the data does not decode to a picture of exactly that size.
bool MotionJPEGDecompress(const uint8_t* Data, size_t Size, int32_t Width, int32_t Height,
                          std::vector<uint8_t>& Rows);

// Installs MotionJPEGDecompress for the Motion-JPEG FourCC, and removes it.
void InstallMotionJPEGDecompressor();
void RemoveMotionJPEGDecompressor();
