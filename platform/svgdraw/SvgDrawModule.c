/* The shared module that draws SVG documents from outside with librsvg and
   cairo. The program opens it with dlopen only when it first draws such a
   document (platform::SvgDrawing), so that a run that draws none loads
   neither library nor what they depend on. */

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <stdint.h>
#include <string.h>

#define QUELM_SVG_EXPORT __attribute__ ((visibility ("default")))

static void quelm_svg_set_error (char* error, size_t errorSize, const char* text)
{
    if (errorSize == 0)
        return;
    strncpy (error, text, errorSize - 1);
    error[errorSize - 1] = '\0';
}

/* The width over the height of what the document draws: its view box, else
   its own width and height; 1 when it names neither in absolute units. */
static double quelm_svg_proportions (RsvgHandle* handle)
{
    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength width, height;
    RsvgRectangle viewBox;
    rsvg_handle_get_intrinsic_dimensions (handle, &hasWidth, &width, &hasHeight, &height, &hasViewBox, &viewBox);

    if (hasViewBox && viewBox.width > 0.0 && viewBox.height > 0.0)
        return viewBox.width / viewBox.height;

    double w = 0.0, h = 0.0;
    if (rsvg_handle_get_intrinsic_size_in_pixels (handle, &w, &h) && w > 0.0 && h > 0.0)
        return w / h;

    return 1.0;
}

/* Draws the document in size bytes at data into the width x height pixels at
   pixels (rows stride bytes apart, cairo's premultiplied ARGB32), scaled to
   fit with its proportions kept. When shrink is set, the picture is drawn in
   the top left corner at the size that fits those proportions, given in
   *drawnWidth and *drawnHeight; otherwise it is centred, and those are the
   whole area. Returns 0, or -1 with librsvg's or cairo's reason in error. */
QUELM_SVG_EXPORT int quelm_svg_draw (const void* data, size_t size, int width, int height, int shrink,
    unsigned char* pixels, int stride, int* drawnWidth, int* drawnHeight, char* error, size_t errorSize)
{
    GError* failure = NULL;
    int result = -1;

    if (width <= 0 || height <= 0 || stride < cairo_format_stride_for_width (CAIRO_FORMAT_ARGB32, width))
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

    const double proportions = quelm_svg_proportions (handle);
    double w = width, h = height;
    if (w / h > proportions)
        w = h * proportions;
    else
        h = w / proportions;

    int areaWidth = width, areaHeight = height;
    RsvgRectangle viewport = { (width - w) / 2.0, (height - h) / 2.0, w, h };
    if (shrink)
    {
        areaWidth = (int) (w + 0.5) > 0 ? (int) (w + 0.5) : 1;
        areaHeight = (int) (h + 0.5) > 0 ? (int) (h + 0.5) : 1;
        if (areaWidth > width)
            areaWidth = width;
        if (areaHeight > height)
            areaHeight = height;
        viewport = (RsvgRectangle) { 0.0, 0.0, areaWidth, areaHeight };
    }

    memset (pixels, 0, (size_t) stride * (size_t) height);
    cairo_surface_t* surface = cairo_image_surface_create_for_data (pixels, CAIRO_FORMAT_ARGB32, areaWidth, areaHeight, stride);
    cairo_t* cr = cairo_create (surface);

    if (cairo_status (cr) != CAIRO_STATUS_SUCCESS)
        quelm_svg_set_error (error, errorSize, cairo_status_to_string (cairo_status (cr)));
    else if (! rsvg_handle_render_document (handle, cr, &viewport, &failure))
        quelm_svg_set_error (error, errorSize, failure != NULL ? failure->message : "it could not be drawn");
    else
        result = 0;

    cairo_destroy (cr);
    cairo_surface_finish (surface);
    cairo_surface_destroy (surface);
    g_clear_error (&failure);
    g_object_unref (handle);

    *drawnWidth = areaWidth;
    *drawnHeight = areaHeight;
    return result;
}
