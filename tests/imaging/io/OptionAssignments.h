// The ways a caller's code assigns one save option of the record from another.
#pragma once

#include "imaging/io/VLIOParams.h"

#include <utility>

enum class TFromOption { Copy, Move, Swap, Temporary, Returned };

struct TOptionAssignment {
    const char* Name;
    TFromOption How;
    // The source is assigned too (from the target's option).
    bool BothSides = false;
};

inline constexpr TOptionAssignment OptionAssignments[] = {
    {"copied", TFromOption::Copy},
    {"moved", TFromOption::Move},
    {"swapped", TFromOption::Swap, true},
    {"a temporary made from it", TFromOption::Temporary},
    {"returned by a function", TFromOption::Returned},
};

template <typename T> TSaveOption<T> OptionOf(const TSaveOption<T>& Option) {
    return Option;
}

template <typename T> void AssignFrom(TFromOption How, TSaveOption<T>& To, TSaveOption<T>& From) {
    switch (How) {
    case TFromOption::Copy:
        To = From;
        break;
    case TFromOption::Move:
        To = std::move(From);
        break;
    case TFromOption::Swap:
        std::swap(To, From);
        break;
    case TFromOption::Temporary:
        To = TSaveOption<T>(From);
        break;
    case TFromOption::Returned:
        To = OptionOf(From);
        break;
    }
}
