// Row-range copy of every plane of an image into another of the same format and size.
#pragma once

#include "dru_image.h"

// 0, 3 (invalid arguments) or 4 (format not copyable). Rows [firstRow, endRow).
int32_t druImageCopyRows(druImage* dst, const druImage* src, int32_t firstRow, int32_t endRow);
int32_t druImageCopy(druImage* dst, const druImage* src);
