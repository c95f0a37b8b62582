#ifndef QUELM_SVG_DRAW_PREPARATION_H
#define QUELM_SVG_DRAW_PREPARATION_H

#include <stddef.h>

/* The document from outside in size bytes at data made ready for librsvg
   (platform::SvgPreparation): 0 with the document in *prepared (malloc'd,
   for the caller to free) and *preparedSize, or -1 with the reason in
   error. Defined in C++ with C linkage. */
int quelm_svg_prepare_document (const void* data, size_t size, unsigned char** prepared, size_t* preparedSize,
    char* error, size_t errorSize);

#endif
