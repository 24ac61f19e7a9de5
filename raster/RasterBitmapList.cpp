// The bitmap list: a component whose collection items each own one bitmap.
#include "raster/RasterImage.h"

namespace raster {

// Each item makes its own empty TBitmap32 at construction, held in a unique_ptr, so FBitmap is set
// for the item's whole life.
TBitmap32Item::TBitmap32Item(TCollection* ACollection)
    : TCollectionItem(ACollection), FBitmap(std::make_unique<TBitmap32>()) {}

// Value is passed to the owned bitmap's Assign; the item keeps its own bitmap and does not store
// Value.
void TBitmap32Item::SetBitmap(TBitmap32* Value) {
    FBitmap->Assign(Value);
}

// A bitmap-item destination gets this item's bitmap assigned into its own; any other destination
// goes to the base class.
void TBitmap32Item::AssignTo(TPersistent* Dest) {
    if (auto* item = dynamic_cast<TBitmap32Item*>(Dest))
        item->FBitmap->Assign(FBitmap.get());
    else
        TCollectionItem::AssignTo(Dest);
}

TBitmap32Collection::TBitmap32Collection(TPersistent* AOwner, TCollectionItemClass ItemClass)
    : TCollection(ItemClass), FOwner(AOwner) {}

TBitmap32Item* TBitmap32Collection::Add() {
    return static_cast<TBitmap32Item*>(TCollection::Add());
}

TBitmap32Item* TBitmap32Collection::GetItem(int32_t Index) const {
    return static_cast<TBitmap32Item*>(TCollection::GetItem(Index));
}

void TBitmap32Collection::SetItem(int32_t Index, TBitmap32Item* Value) {
    TCollection::SetItem(Index, Value);
}

// The collection is built with TBitmap32Item as its item class, which the static_casts in Add and
// GetItem rely on.
TBitmap32List::TBitmap32List(TComponent* AOwner)
    : TComponent(AOwner), FBitmaps(this, CollectionItemClassOf<TBitmap32Item>()) {}

void TBitmap32List::SetBitmap32Collection(TBitmap32Collection* Value) {
    FBitmaps.Assign(Value);
}

TBitmap32* TBitmap32List::GetBitmap(int32_t Index) const {
    // The pointer refers to the item's owned bitmap, so it stays valid only while that item
    // exists.
    return &FBitmaps.GetItem(Index)->Bitmap();
}

void TBitmap32List::SetBitmap(int32_t Index, TBitmap32* Value) {
    FBitmaps.GetItem(Index)->SetBitmap(Value);
}

} // namespace raster
