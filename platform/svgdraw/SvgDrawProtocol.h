/* What platform::SvgDrawing and quelm-svg-draw say to each other over one
   stream socket (the program's descriptor 0), in the machine's own byte
   order: both ends are built together.

   The program also hands it, as its descriptor 3, a memory file that both
   map and that the program alone sizes (it cannot shrink): the pixels go
   there, not through the socket.

   The program announces it is ready with a reply of kind ready; then, one
   at a time, it reads a request followed by size bytes of the document and
   answers with a reply: a picture (width x height premultiplied ARGB32
   pixels at the request's place in the memory file, pixelRoom bytes from
   pixelOffset, row after row with no gap) or a
   refusal (length bytes of the reason follow on the socket: librsvg's, or
   the reading's for a document refused before it was drawn). The request
   says how large the memory file is now, and whether the document comes
   from outside as it is, to be made ready before it is drawn
   (platform::SvgPreparation), which then happens here alone.

   A request with the picture flag carries a raster picture from outside
   (PNG, JPEG, GIF or WebP) instead, to be decoded here alone: width and
   height give the most it may have on a side. The reply is the picture at
   its own size (length 1 when it has no alpha: then three bytes a pixel,
   blue, green, red, rows width * 3 bytes apart), a refusal of kind not-read,
   or, when the memory file is too small for it, a reply of kind larger with
   its size: the program grows the file and asks again. The program may
   send the next request before it has read a reply, for another place in
   the file: each is answered in turn. */

#ifndef QUELM_SVG_DRAW_PROTOCOL_H
#define QUELM_SVG_DRAW_PROTOCOL_H

#include <stdint.h>

#define QUELM_SVG_REQUEST_MAGIC 0x51535648u
#define QUELM_SVG_PIXEL_FILE 3
#define QUELM_SVG_FLAG_SHRINK 1u
#define QUELM_SVG_FLAG_PREPARE 2u
#define QUELM_SVG_FLAG_PICTURE 4u
#define QUELM_SVG_MAX_DOCUMENT ((uint64_t) 64 * 1024 * 1024)
#define QUELM_SVG_MAX_SIDE 16384
#define QUELM_SVG_MAX_REASON 1024u

enum
{
    QUELM_SVG_REPLY_READY = 1,
    QUELM_SVG_REPLY_PICTURE = 2,
    QUELM_SVG_REPLY_REFUSED = 3,
    QUELM_SVG_REPLY_NOT_READ = 4, /* refused as it was made ready, before librsvg saw it */
    QUELM_SVG_REPLY_LARGER = 5    /* a picture that needs a larger memory file */
};

struct quelm_svg_request
{
    uint32_t magic;
    int32_t width;
    int32_t height;
    uint32_t flags;
    uint64_t size;
    uint64_t pixelFileSize;
    uint64_t pixelOffset; /* where in the memory file the picture goes */
    uint64_t pixelRoom;   /* and how many bytes it may take there */
};

struct quelm_svg_reply
{
    uint32_t kind;
    int32_t width;   /* a picture's */
    int32_t height;  /* a picture's */
    uint32_t length; /* a refusal's reason; for a picture, 1 when it has no alpha */
};

#endif
