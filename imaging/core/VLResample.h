// The resampling engine: entry points that choose the resampler for the source's pixel format
// and the filter, and the two-pass kernel resampler with its filter table.
//
// Part of the image-processing unit; it sits in the core because the renderer and the bitmap's
// canvas output resample through it.
#pragma once

#include "imaging/core/VLBitmap.h"

// The kernel resampler uses the processor's vector instructions where it has them; false runs
// the plain loops, which give the same results (tests compare the two).
extern bool ResampleVectorKernels;
// False keeps the vector kernels to their SSE forms on a processor with AVX2 (tests compare the
// two).
extern bool ResampleAvx2Kernels;
// False keeps them to their AVX2 forms on a processor with AVX-512 (tests compare the two).
extern bool ResampleAvx512Kernels;

// Resamples Source into Dest's current size. Dest is allocated by the caller in the format the
// chosen path writes: vl24RGB for vl24RGB sources (the projection filters reallocate it as
// vl1g), Source's own format for vl8g, vl16g and vlRGB48 sources. Sources of other formats,
// rfNone and a Dest of the wrong format leave Dest untouched.
void _ResampleEx(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter,
                 const TVLProgressEvent& OnProgress = nullptr, TObject* Sender = nullptr);
// One byte per pixel (a grey image or an alpha channel) into a pre-sized 8-bit Dest. The fast,
// bilinear, bicubic and projection filters all interpolate linearly here.
void _Resample8BitEx(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter);
// The filter is one of the kernel filters, rfTriangle to rfLinear.
bool IsKernelFilter(TResampleFilter Filter);
// _ResampleEx with a kernel filter that looks at AbortFlag, which another thread may set, before
// each row of Dest; false when the flag is set, the rows of Dest after the stop then as they were.
// A vl8g Source goes into a vl8g Dest as grey; a Source of any other format but vl1g goes into a
// vl24RGB Dest, each row read as vl24RGB pixels (VLRowToRGB, the rules of the conversion to
// vl24RGB) as the resampler comes to it: the pixels that Source converted to vl24RGB gives,
// without that copy of it. Other filters and pairs leave Dest untouched.
bool ResampleKernelUnless(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter,
                          bool* AbortFlag);
// _ResampleEx and _Resample8BitEx that look at AbortFlag, which another thread may set, before
// each row of Dest (each row of Source they pass for the bilinear and bicubic filters); false when
// the flag is set, the rows of Dest after the stop then as they were. Each gives the pixels of
// the call it stands for.
bool ResampleUnless(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter, bool* AbortFlag);
bool Resample8BitUnless(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter,
                        bool* AbortFlag);
// A vl1g Source into grey vl24RGB, or into vl1g for rfProjectBW and rfProjectWB.
void _Resample1BitEx(TVLBitmap& Source, TVLBitmap& Dest, TResampleFilter Filter);
