#pragma once
#include "common/result.h"
#include <string>

namespace korvane::vault::crdt {

enum class CrdtErrc {
  Malformed,           // bytes that are not a document encoding
  UnsupportedVersion,  // an encoding of a newer format
  KindMismatch,        // the key holds a plain value or a container of another kind
  Detached,            // the container was removed from its parent
  InvalidValue,        // not storable: bad UTF-8, nested too deep, a container reference
  UnknownFrontier,     // a frontier names an operation this document does not hold
  HistoryCompacted,    // the history before these frontiers was compacted away
  LimitExceeded,       // counter or Lamport clock exhausted
};

struct CrdtError {
  CrdtErrc code;
  std::string message;
};

template <class T>
using CrdtResult = Expected<T, CrdtError>;

}  // namespace korvane::vault::crdt
