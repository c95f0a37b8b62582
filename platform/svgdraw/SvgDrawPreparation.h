#ifndef QUELM_SVG_DRAW_PREPARATION_H
#define QUELM_SVG_DRAW_PREPARATION_H

#include <stddef.h>

/* The document from outside in size bytes at data made ready for librsvg
   (platform::SvgPreparation): 0 with the document in *prepared (malloc'd,
   for the caller to free) and *preparedSize, or -1 with the reason in
   error. Defined in C++ with C linkage. */
int quelm_svg_prepare_document (const void* data, size_t size, unsigned char** prepared, size_t* preparedSize,
    char* error, size_t errorSize);

/* The raster picture from outside in size bytes at data decoded
   (platform::ImageFormats) within maxSide on a side: 0 with its pixels at
   pixels, which holds pixelsSize bytes (premultiplied ARGB32, rows *width * 4
   bytes apart; or, with *opaque set when it has no alpha, blue, green, red,
   rows *width * 3 bytes apart); 1 with only its size
   when it needs more than pixelsSize; -1 with the reason in error (empty for
   data of no known format). Defined in C++ with C linkage. */
int quelm_svg_decode_picture (const void* data, size_t size, int maxSide, unsigned char* pixels, size_t pixelsSize,
    int* width, int* height, int* opaque, char* error, size_t errorSize);

#endif
