/*
 * Parses an SVG document with librsvg and has cairo paint it straight into the caller's pixels, in
 * the largest box of the document's proportions that fits the requested area. Those proportions
 * decide either where the picture is centred or, when shrinking, how large it becomes. Nothing is
 * kept between calls, and a failure leaves its reason as text in the caller's buffer.
 */
#include "SvgDrawDocument.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <math.h>
#include <string.h>

static void quelm_svg_set_error (char* error, size_t errorSize, const char* text)
{
    if (errorSize == 0)
        return;
    /* A text that fills the buffer is copied without a terminator, so the last byte is set by hand
       and a longer reason is cut short. */
    strncpy (error, text, errorSize - 1);
    error[errorSize - 1] = '\0';
}

/* The width over the height of what the document draws, as SVG sizes it:
   its own width and height when both are absolute lengths, else its view
   box; 1 when it names neither. */
static double quelm_svg_proportions (RsvgHandle* handle)
{
    double w = 0.0, h = 0.0;
    /* Two positive sizes can still divide to infinity or to zero, which would give the fitted box
       no usable side, so the quotient is tested too. */
    if (rsvg_handle_get_intrinsic_size_in_pixels (handle, &w, &h) && w > 0.0 && h > 0.0 && isfinite (w / h) && w / h > 0.0)
        return w / h;

    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength width, height;
    RsvgRectangle viewBox;
    rsvg_handle_get_intrinsic_dimensions (handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);

    if (hasViewBox && viewBox.width > 0.0 && viewBox.height > 0.0 && isfinite (viewBox.width / viewBox.height) && viewBox.width / viewBox.height > 0.0)
        return viewBox.width / viewBox.height;

    return 1.0;
}

int quelm_svg_draw_document (const void* data, size_t size, int width, int height, int shrink,
    unsigned char* pixels, int* drawnWidth, int* drawnHeight, char* error, size_t errorSize)
{
    GError* failure = NULL;
    int result = -1;
    const int stride = width * 4;

    *drawnWidth = width;
    *drawnHeight = height;
    if (width <= 0 || height <= 0 || stride != cairo_format_stride_for_width (CAIRO_FORMAT_ARGB32, width))
    {
        quelm_svg_set_error (error, errorSize, "no area to draw in");
        return -1;
    }

    /* Without a base file, librsvg loads nothing from any other file. */
    RsvgHandle* handle = rsvg_handle_new_from_data ((const guint8*) data, size, &failure);
    if (handle == NULL)
    {
        quelm_svg_set_error (error, errorSize, failure != NULL ? failure->message : "not an SVG document");
        g_clear_error (&failure);
        return -1;
    }

    /* librsvg's default is 90 to the inch; browsers and rsvg-convert use 96. */
    rsvg_handle_set_dpi (handle, 96.0);

    const double proportions = quelm_svg_proportions (handle);
    double w = width, h = height;
    /* For a 200 x 100 area, proportions of 1 give 100 x 100, centred at x 50; proportions of 4
       give 200 x 50, centred at y 25. */
    if (w / h > proportions)
        w = h * proportions;
    else
        h = w / proportions;

    int areaWidth = width, areaHeight = height;
    RsvgRectangle viewport = { (width - w) / 2.0, (height - h) / 2.0, w, h };
    if (shrink)
    {
        /* Rounds to the nearest pixel but keeps at least one: proportions of 1000 in a 100 x 100
           area give a height of 0.1, which becomes 1. */
        areaWidth = (int) (w + 0.5) > 0 ? (int) (w + 0.5) : 1;
        areaHeight = (int) (h + 0.5) > 0 ? (int) (h + 0.5) : 1;
        if (areaWidth > width)
            areaWidth = width;
        if (areaHeight > height)
            areaHeight = height;
        viewport = (RsvgRectangle) { 0.0, 0.0, areaWidth, areaHeight };
    }

    /* Cairo paints over what the buffer holds, so an earlier picture would show through wherever
       this one is transparent. */
    memset (pixels, 0, (size_t) stride * (size_t) height);
    /* The rows stay a full stride apart even when the area is narrower. */
    cairo_surface_t* surface = cairo_image_surface_create_for_data (pixels, CAIRO_FORMAT_ARGB32, areaWidth, areaHeight, stride);
    cairo_t* cr = cairo_create (surface);

    /* cairo_create returns a context in an error state rather than NULL, so this also catches a
       surface that could not be made. */
    if (cairo_status (cr) != CAIRO_STATUS_SUCCESS)
        quelm_svg_set_error (error, errorSize, cairo_status_to_string (cairo_status (cr)));
    else if (! rsvg_handle_render_document (handle, cr, &viewport, &failure))
        quelm_svg_set_error (error, errorSize, failure != NULL ? failure->message : "it could not be drawn");
    else
        result = 0;

    cairo_destroy (cr);
    /* Finishing ends cairo's use of the pixels, which must come before the rows are moved below. */
    cairo_surface_finish (surface);
    cairo_surface_destroy (surface);
    g_clear_error (&failure);
    g_object_unref (handle);

    /* The rows of a smaller picture close up, so that they go out as one. */
    for (int y = 1; y < areaHeight && areaWidth < width; ++y)
        memmove (pixels + (size_t) y * (size_t) areaWidth * 4, pixels + (size_t) y * (size_t) stride, (size_t) areaWidth * 4);

    *drawnWidth = areaWidth;
    *drawnHeight = areaHeight;
    return result;
}
