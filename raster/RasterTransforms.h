// Unit Raster_Transforms: transformations that map points between a source area and a
// destination, forward and in reverse, at integer, 16.16 fixed-point and float precision; the
// 3 x 3 matrix helpers; the affine, projective and distortion transformations; and the drivers
// that draw a bitmap through a transformation.
#pragma once

#include "raster/Bitmap32.h"
#include "raster/RasterVectorMaps.h"

#include <array>
#include <vector>

namespace raster {

class TRasterizer;

// Column first: M[c][r]. A point (x, y) maps to x' = M[0][0]x + M[1][0]y + M[2][0],
// y' = M[0][1]x + M[1][1]y + M[2][1], with the homogeneous weight z = M[0][2]x + M[1][2]y +
// M[2][2].
using TFloatMatrix3 = std::array<std::array<float, 3>, 3>;
using TFixedMatrix3 = std::array<std::array<TFixed, 3>, 3>;
using TVector3F = std::array<float, 3>;

inline constexpr TFloatMatrix3 IdentityMatrix{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// Replaces M by its adjugate (the inverse times the determinant).
void Adjoint(TFloatMatrix3& M);
float Determinant(const TFloatMatrix3& M);
void Scale(TFloatMatrix3& M, float Factor);
// A singular matrix (determinant zero or lost in float rounding against the size of the
// entries, or not finite) becomes the identity.
void Invert(TFloatMatrix3& M);
// Applying the result equals applying M2 first and M1 after.
TFloatMatrix3 Mult(const TFloatMatrix3& M1, const TFloatMatrix3& M2);
TVector3F VectorTransform(const TFloatMatrix3& M, const TVector3F& V);
// Each entry times 65536, rounded to nearest (halves to even) and saturated.
TFixedMatrix3 FixedMatrix(const TFloatMatrix3& M);
TFloatMatrix3 FloatMatrix(const TFixedMatrix3& M);

class ETransformNotImplemented : public Exception {
public:
    using Exception::Exception;
};
// Raised when a transformation cannot be prepared from its settings (an empty source area, a
// vector map too small to scale).
class ETransformError : public Exception {
public:
    using Exception::Exception;
};

class TTransformer;

// A mapping between source and destination points. The base implements only the conversions:
// the integer operations go through the fixed-point ones and those through the float ones, so a
// class that overrides the float operations gets the others; an operation whose float form is
// missing raises ETransformNotImplemented. Every change goes through Changed, which marks the
// prepared data stale; the public entry points prepare again before they map.
class TTransformation : public TNotifiablePersistent {
public:
    // Marks the prepared data stale, then notifies.
    void Changed() override;

    const TFloatRect& SrcRect() const { return FSrcRect; }
    void SetSrcRect(const TFloatRect& Value);
    bool TransformReady() const { return FTransformReady; }

    virtual bool HasTransformedBounds();
    // ASrcRect with each edge rounded to the nearest integer (halves to even).
    virtual TRect GetTransformedBounds(const TFloatRect& ASrcRect);
    TRect GetTransformedBounds();
    virtual TPoint ReverseTransform(const TPoint& P);
    virtual TFixedPoint ReverseTransform(const TFixedPoint& P);
    virtual TFloatPoint ReverseTransform(const TFloatPoint& P);
    virtual TPoint Transform(const TPoint& P);
    virtual TFixedPoint Transform(const TFixedPoint& P);
    virtual TFloatPoint Transform(const TFloatPoint& P);

protected:
    // Derives what the mapping needs from the settings; sets FTransformReady when the result
    // stays valid until the next change.
    virtual void PrepareTransform() {}
    // Through ReverseTransformFixed, rounded with FixedRound (an exact half goes down).
    virtual void ReverseTransformInt(int32_t DstX, int32_t DstY, int32_t& SrcX, int32_t& SrcY);
    // Through ReverseTransformFloat, rounded to nearest.
    virtual void ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX, TFixed& SrcY);
    virtual void ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY);
    // Src[i] := the ReverseTransformInt point of (DstX + i, DstY) for i below Count, in that
    // order. The transformations below give the same points without a call per point; a class
    // derived from them maps point by point through its own operations.
    virtual void ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count, TPoint* Src);
    virtual void TransformInt(int32_t SrcX, int32_t SrcY, int32_t& DstX, int32_t& DstY);
    virtual void TransformFixed(TFixed SrcX, TFixed SrcY, TFixed& DstX, TFixed& DstY);
    virtual void TransformFloat(float SrcX, float SrcY, float& DstX, float& DstY);

    bool FTransformReady = false;

private:
    // The transformer samplers call the protected operations per sample.
    friend class TTransformer;
    friend TArrayOfArrayOfFixedPoint TransformPoints(const TArrayOfArrayOfFixedPoint& Points,
                                                     TTransformation& Transformation);
    friend void RasterizeTransformation(TVectorMap& VectorMap, TTransformation& Transformation,
                                        TRect DstRect, TVectorCombineMode CombineMode,
                                        const TVectorCombineEvent& CombineCallback);

    void EnsurePrepared();

    TFloatRect FSrcRect;
};

// The composition of Clear, Rotate, Skew, Scale and Translate; each call applies its operation
// after the ones already in the matrix.
class TAffineTransformation : public TTransformation {
public:
    TAffineTransformation();

    const TFloatMatrix3& ForwardMatrix() const { return FForwardMatrix; }
    void SetForwardMatrix(const TFloatMatrix3& Value);

    // The corners of ASrcRect through the forward matrix, widened by half a pixel and rounded.
    TRect GetTransformedBounds(const TFloatRect& ASrcRect) override;
    using TTransformation::GetTransformedBounds;

    void Clear();
    // Counter-clockwise on screen by Alpha degrees about (Cx, Cy).
    void Rotate(float Cx, float Cy, float Alpha);
    void Skew(float Fx, float Fy);
    void Scale(float Sx, float Sy);
    void Translate(float Dx, float Dy);

protected:
    void PrepareTransform() override;
    void ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX, TFixed& SrcY) override;
    void ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) override;
    // Steps the 16.16 point by the matrix's first column.
    void ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count, TPoint* Src) override;
    void TransformFixed(TFixed SrcX, TFixed SrcY, TFixed& DstX, TFixed& DstY) override;
    void TransformFloat(float SrcX, float SrcY, float& DstX, float& DstY) override;

private:
    // Applies T after the matrix.
    void Append(const TFloatMatrix3& T);

    TFloatMatrix3 FInverseMatrix{};
    TFixedMatrix3 FFixedMatrix{};
    TFixedMatrix3 FInverseFixedMatrix{};
    TFloatMatrix3 FForwardMatrix = IdentityMatrix;
};

// Maps SrcRect onto the quadrilateral of the four corners: (Left, Top) lands on (X0, Y0),
// (Right, Top) on (X1, Y1), (Right, Bottom) on (X2, Y2), (Left, Bottom) on (X3, Y3). A point
// whose homogeneous weight is 0 maps to itself.
class TProjectiveTransformation : public TTransformation {
public:
    float X0() const { return FX[0]; }
    float X1() const { return FX[1]; }
    float X2() const { return FX[2]; }
    float X3() const { return FX[3]; }
    float Y0() const { return FY[0]; }
    float Y1() const { return FY[1]; }
    float Y2() const { return FY[2]; }
    float Y3() const { return FY[3]; }
    void SetX0(float Value) { SetCorner(FX[0], Value); }
    void SetX1(float Value) { SetCorner(FX[1], Value); }
    void SetX2(float Value) { SetCorner(FX[2], Value); }
    void SetX3(float Value) { SetCorner(FX[3], Value); }
    void SetY0(float Value) { SetCorner(FY[0], Value); }
    void SetY1(float Value) { SetCorner(FY[1], Value); }
    void SetY2(float Value) { SetCorner(FY[2], Value); }
    void SetY3(float Value) { SetCorner(FY[3], Value); }

    // The corners' extent widened by half a pixel and rounded; the argument is not used.
    TRect GetTransformedBounds(const TFloatRect& ASrcRect) override;
    using TTransformation::GetTransformedBounds;

protected:
    // Raises ETransformError for an empty SrcRect.
    void PrepareTransform() override;
    void ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX, TFixed& SrcY) override;
    void ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) override;
    // Steps the 16.16 numerators and weight by the matrix's first column.
    void ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count, TPoint* Src) override;
    void TransformFixed(TFixed SrcX, TFixed SrcY, TFixed& DstX, TFixed& DstY) override;
    void TransformFloat(float SrcX, float SrcY, float& DstX, float& DstY) override;

private:
    void SetCorner(float& Corner, float Value);
    // The matrix that maps the unit square onto the corners.
    TFloatMatrix3 UnitSquareMatrix() const;

    std::array<float, 4> FX{};
    std::array<float, 4> FY{};
    TFloatMatrix3 FForwardMatrix{};
    TFloatMatrix3 FInverseMatrix{};
    TFixedMatrix3 FFixedMatrix{};
    TFixedMatrix3 FInverseFixedMatrix{};
};

// Turns each point about the centre (half the width and height of SrcRect, measured from 0) by
// Twirl radians per pixel of distance.
class TTwirlTransformation : public TTransformation {
public:
    float Twirl() const { return FTwirl; }
    void SetTwirl(float Value);
    TRect GetTransformedBounds(const TFloatRect& ASrcRect) override;
    using TTransformation::GetTransformedBounds;

protected:
    void PrepareTransform() override;
    void ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) override;
    void ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count, TPoint* Src) override;

private:
    float FHalfWidth = 0;
    float FHalfHeight = 0;
    float FTwirl = 0.03f;
};

// Whether the twirl's and the fish-eye's rows use AVX2, where the processor has it, instead of
// their SSE2 forms (the same points either way); returns the setting before.
bool UseTransformAvx2(bool Enabled);

// Pushes points along a sine pattern over SrcRect by BloatPower times its longer side.
class TBloatTransformation : public TTransformation {
public:
    float BloatPower() const { return FBloatPower; }
    void SetBloatPower(float Value);

protected:
    // Raises ETransformError for an empty SrcRect.
    void PrepareTransform() override;
    void ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) override;
    // The sines and cosines of the columns are kept between rows.
    void ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count, TPoint* Src) override;

private:
    // The mapping from the sine and cosine of each axis' angle.
    void ReverseFloat(float DstX, float DstY, float Sx, float Cx, float Sy, float Cy, float& SrcX,
                      float& SrcY) const;

    float FBloatPower = 0.3f;
    float FBloatPowerScaled = 0;
    float FPiW = 0;
    float FPiH = 0;
    // Sine and cosine of FPiW * x for the columns from FColumnsLeft on.
    std::vector<std::array<float, 2>> FColumnSinCos;
    int32_t FColumnsLeft = 0;
};

// Moves each point by a random amount of up to Disturbance / 2 per axis, drawn from the
// process-wide generator, differently on every call.
class TDisturbanceTransformation : public TTransformation {
public:
    float Disturbance() const { return FDisturbance; }
    void SetDisturbance(float Value);
    TRect GetTransformedBounds(const TFloatRect& ASrcRect) override;
    using TTransformation::GetTransformedBounds;

protected:
    void ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) override;

private:
    float FDisturbance = 0;
};

// Magnifies the middle of SrcRect inside the circle of half its shorter side (an ellipse over
// the longer one); points outside stay.
class TFishEyeTransformation : public TTransformation {
protected:
    // Raises ETransformError for an empty SrcRect (also the default one).
    void PrepareTransform() override;
    void ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) override;
    void ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count, TPoint* Src) override;

private:
    // The AVX2 form of ReverseTransformRow.
    void ReverseLensRow(int32_t DstX, int32_t DstY, int32_t Count, TPoint* Src);

    float FRx = 0;
    float FRy = 0;
    float FArcWeight = 0;
    float FRecipRadius = 0;
    float FScaleX = 0;
    float FScaleY = 0;
    float FMinRadius = 0;
};

// Displaces each destination point by the vector map's vector there: the whole map covers
// MappingRect of the destination and SrcRect of the source. Points outside the map are not
// displaced. Preparing raises Exception for an empty SrcRect or MappingRect and ETransformError
// for a map with a side below 2.
class TRemapTransformation : public TTransformation {
public:
    TRemapTransformation();

    // Owned by the transformation (1 x 1 at first).
    TVectorMap& VectorMap() { return FVectorMap; }
    // Copies Value's size and vectors into the owned map; Value stays the caller's.
    void SetVectorMap(const TVectorMap& Value);
    void Scale(float Sx, float Sy);
    const TFloatRect& MappingRect() const { return FMappingRect; }
    void SetMappingRect(const TFloatRect& R);
    const TFloatPoint& Offset() const { return FOffset; }
    void SetOffset(const TFloatPoint& P);

    bool HasTransformedBounds() override;
    // Unbounded, so drawing clips only to the destination.
    TRect GetTransformedBounds(const TFloatRect& ASrcRect) override;
    using TTransformation::GetTransformedBounds;

protected:
    void PrepareTransform() override;
    void ReverseTransformInt(int32_t DstX, int32_t DstY, int32_t& SrcX, int32_t& SrcY) override;
    void ReverseTransformFixed(TFixed DstX, TFixed DstY, TFixed& SrcX, TFixed& SrcY) override;
    void ReverseTransformFloat(float DstX, float DstY, float& SrcX, float& SrcY) override;
    void ReverseTransformRow(int32_t DstX, int32_t DstY, int32_t Count, TPoint* Src) override;

private:
    void ReverseFromFixedVector(TFixed DstX, TFixed DstY, const TFixedPoint& V, TFixed& SrcX,
                                TFixed& SrcY) const;

    TVectorMap FVectorMap;
    TFixedPoint FScalingFixed{0x10000, 0x10000};
    TFloatPoint FScalingFloat{1, 1};
    TFixedPoint FCombinedScalingFixed{};
    TFloatPoint FCombinedScalingFloat{};
    TFixedPoint FSrcTranslationFixed{};
    TFixedPoint FSrcScaleFixed{};
    TFixedPoint FDstTranslationFixed{};
    TFixedPoint FDstScaleFixed{};
    TFloatPoint FSrcTranslationFloat{};
    TFloatPoint FSrcScaleFloat{};
    TFloatPoint FDstTranslationFloat{};
    TFloatPoint FDstScaleFloat{};
    TFixedPoint FOffsetFixed{};
    TPoint FOffsetInt{};
    TFloatRect FMappingRect{};
    TFloatPoint FOffset{};
};

// Every point of every polyline through the forward 16.16 transform; the transformation is
// prepared once first.
TArrayOfArrayOfFixedPoint TransformPoints(const TArrayOfArrayOfFixedPoint& Points,
                                          TTransformation& Transformation);

// Draws Src into Dst through the transformation: every destination pixel of the transformed
// bounds (cut to Dst's ClipRect and DstClip) is sampled by the transformer of Src's resampler.
// Src's draw mode, master alpha, combine mode and outer colour apply. Without a rasterizer, one
// of DefaultRasterizerClass is used. In measuring mode nothing is drawn; the rectangle is
// reported as changed in either case.
void Transform(TBitmap32& Dst, TBitmap32& Src, TTransformation& Transformation);
void Transform(TBitmap32& Dst, TBitmap32& Src, TTransformation& Transformation,
               const TRect& DstClip);
void Transform(TBitmap32& Dst, TBitmap32& Src, TTransformation& Transformation,
               TRasterizer& Rasterizer);
void Transform(TBitmap32& Dst, TBitmap32& Src, TTransformation& Transformation,
               TRasterizer& Rasterizer, const TRect& DstClip);

// Clears the alpha of the one-pixel frame of R (cut to the bitmap), keeping the colours.
void SetBorderTransparent(TBitmap32& Bitmap, TRect R);

// Writes the displacement (reverse-mapped point minus point) of every cell of DstRect (cut to
// the map) into VectorMap, seen from DstRect's top left corner: added, replacing, or through
// CombineCallback with the cell's progression from (0, 0) to (1, 1) (16.16).
void RasterizeTransformation(TVectorMap& VectorMap, TTransformation& Transformation, TRect DstRect,
                             TVectorCombineMode CombineMode,
                             const TVectorCombineEvent& CombineCallback);

} // namespace raster
