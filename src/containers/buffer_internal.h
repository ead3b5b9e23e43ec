// Buffer operations for other library code that callers never see.
#pragma once

#include <orvex/buffer.h>

namespace orvex {

// Puts a writable buffer under the I/O scheme, which the public setter does
// not accept: its current block becomes the storage inside which consuming
// from the front moves content forward. A buffer without a block gets its
// storage when it first grows. Returns false, changing nothing, for a NULL
// or static buffer; true when the buffer is (now) under the I/O scheme.
bool bufferUseIOScheme(xmlBuffer *buf);

}  // namespace orvex
