#ifndef QUELM_SVG_DRAW_DOCUMENT_H
#define QUELM_SVG_DRAW_DOCUMENT_H

#include <stddef.h>

/* Draws the document in size bytes at data into width x height pixels
   (cairo's premultiplied ARGB32, rows width * 4 bytes apart), scaled to fit
   with its proportions kept, at 96 to the inch. When shrink is set, the
   picture takes the size that fits those proportions, given in *drawnWidth
   and *drawnHeight, its rows then drawnWidth * 4 bytes apart; otherwise it is
   centred in the whole area. Returns 0, or -1 with librsvg's or cairo's
   reason in error. */
int quelm_svg_draw_document (const void* data, size_t size, int width, int height, int shrink,
    unsigned char* pixels, int* drawnWidth, int* drawnHeight, char* error, size_t errorSize);

#endif
