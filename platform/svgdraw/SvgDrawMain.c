/* quelm-svg-draw: draws SVG documents and decodes raster pictures from
   outside for the program that started it (platform::SvgDrawing), one at a
   time, over the socket on its descriptor 0 (SvgDrawProtocol.h). It is the
   only part that links librsvg, so that a fault, a panic or an endless
   document in it ends this process, not the program, and it is confined
   once librsvg is ready.

   quelm-svg-draw --parent PID draws for the program PID, and ends when that
   program does.
   quelm-svg-draw --check-confinement confines itself as it would for
   drawing, then tries what the confinement must refuse and allow, and says
   on its standard output how each went. */

#define _GNU_SOURCE
#include "SvgDrawConfinement.h"
#include "SvgDrawDocument.h"
#include "SvgDrawPreparation.h"
#include "SvgDrawProtocol.h"

#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#define QUELM_SVG_CHANNEL 0

/* Text through a filter, and embedded pictures: fonts, the text layout and
   both picture decoders are loaded before the confinement closes. */
static const char quelm_svg_warm_up[] = "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='16' height='16'>"
                                        "<filter id='f'><feGaussianBlur stdDeviation='1'/></filter>"
                                        "<text x='1' y='12' font-size='10' filter='url(#f)'>Ag</text>"
                                        "<image width='2' height='2' xlink:href='data:image/png;base64,"
                                        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGPgEpH7DwABpAE8k4sOtwAAAABJRU5ErkJggg=='/>"
                                        "<image x='4' width='2' height='2' xlink:href='data:image/jpeg;base64,"
                                        "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDABALDA4MChAODQ4SERATGCgaGBYWGDEjJR0oOjM9PDkzODdASFxOQERXRTc4UG1RV19i"
                                        "Z2hnPk1xeXBkeFxlZ2P/2wBDARESEhgVGC8aGi9jQjhCY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2Nj"
                                        "Y2NjY2NjY2P/wAARCAACAAIDASIAAhEBAxEB/8QAHwAAAQUBAQEBAQEAAAAAAAAAAAECAwQFBgcICQoL/8QAtRAAAgEDAwIEAwUF"
                                        "BAQAAAF9AQIDAAQRBRIhMUEGE1FhByJxFDKBkaEII0KxwRVS0fAkM2JyggkKFhcYGRolJicoKSo0NTY3ODk6Q0RFRkdISUpTVFVW"
                                        "V1hZWmNkZWZnaGlqc3R1dnd4eXqDhIWGh4iJipKTlJWWl5iZmqKjpKWmp6ipqrKztLW2t7i5usLDxMXGx8jJytLT1NXW19jZ2uHi"
                                        "4+Tl5ufo6erx8vP09fb3+Pn6/8QAHwEAAwEBAQEBAQEBAQAAAAAAAAECAwQFBgcICQoL/8QAtREAAgECBAQDBAcFBAQAAQJ3AAEC"
                                        "AxEEBSExBhJBUQdhcRMiMoEIFEKRobHBCSMzUvAVYnLRChYkNOEl8RcYGRomJygpKjU2Nzg5OkNERUZHSElKU1RVVldYWVpjZGVm"
                                        "Z2hpanN0dXZ3eHl6goOEhYaHiImKkpOUlZaXmJmaoqOkpaanqKmqsrO0tba3uLm6wsPExcbHyMnK0tPU1dbX2Nna4uPk5ebn6Onq"
                                        "8vP09fb3+Pn6/9oADAMBAAIRAxEAPwDLooorgPoj/9k='/></svg>";

static int quelm_svg_read_all (void* into, size_t size)
{
    unsigned char* bytes = into;
    while (size > 0)
    {
        const ssize_t got = read (QUELM_SVG_CHANNEL, bytes, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        bytes += got;
        size -= (size_t) got;
    }
    return 0;
}

static void quelm_svg_send_all (const void* from, size_t size)
{
    const unsigned char* bytes = from;
    while (size > 0)
    {
        const ssize_t sent = send (QUELM_SVG_CHANNEL, bytes, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            _exit (0); /* the program is gone */
        bytes += sent;
        size -= (size_t) sent;
    }
}

static void quelm_svg_refuse_as (uint32_t kind, const char* reason)
{
    struct quelm_svg_reply reply = { kind, 0, 0, 0 };
    const size_t length = strlen (reason);
    reply.length = (uint32_t) (length < QUELM_SVG_MAX_REASON ? length : QUELM_SVG_MAX_REASON);
    quelm_svg_send_all (&reply, sizeof (reply));
    quelm_svg_send_all (reason, reply.length);
}

static void quelm_svg_refuse (const char* reason)
{
    quelm_svg_refuse_as (QUELM_SVG_REPLY_REFUSED, reason);
}

/* The memory file as mapped here, mapped again when the program has grown it. */
static unsigned char* quelm_svg_pixel_file = NULL;
static size_t quelm_svg_pixel_file_size = 0;

static unsigned char* quelm_svg_map_pixel_file (size_t size)
{
    if (size == quelm_svg_pixel_file_size)
        return quelm_svg_pixel_file;

    if (quelm_svg_pixel_file != NULL)
        munmap (quelm_svg_pixel_file, quelm_svg_pixel_file_size);
    quelm_svg_pixel_file = NULL;
    quelm_svg_pixel_file_size = 0;

    void* mapped = size > 0 ? mmap (NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, QUELM_SVG_PIXEL_FILE, 0) : MAP_FAILED;
    if (mapped == MAP_FAILED)
        return NULL;
    quelm_svg_pixel_file = mapped;
    quelm_svg_pixel_file_size = size;
    return quelm_svg_pixel_file;
}

/* The request's place in the memory file, mapped as large as the program
   says it is; NULL when the place is not within it. */
static unsigned char* quelm_svg_request_pixels (const struct quelm_svg_request* request)
{
    if (request->pixelFileSize > SIZE_MAX || request->pixelOffset > request->pixelFileSize
        || request->pixelRoom > request->pixelFileSize - request->pixelOffset)
        return NULL;
    unsigned char* file = quelm_svg_map_pixel_file ((size_t) request->pixelFileSize);
    return file != NULL ? file + request->pixelOffset : NULL;
}

/* A raster picture from outside decoded into the memory file as it is. */
static void quelm_svg_decode_request (const struct quelm_svg_request* request, const unsigned char* data)
{
    unsigned char* pixels = quelm_svg_request_pixels (request);
    if (pixels == NULL)
    {
        quelm_svg_refuse ("no memory for a picture");
        return;
    }
    if (quelm_svg_allow_processor_time() != 0)
    {
        quelm_svg_refuse ("no processor time could be given to it");
        return;
    }

    char error[QUELM_SVG_MAX_REASON] = { 0 };
    int width = 0, height = 0, opaque = 0;
    const int decoded = quelm_svg_decode_picture (data, (size_t) request->size, request->width, pixels, (size_t) request->pixelRoom,
        &width, &height, &opaque, error, sizeof (error));
    if (decoded < 0)
    {
        quelm_svg_refuse_as (QUELM_SVG_REPLY_NOT_READ, error);
        return;
    }
    const struct quelm_svg_reply reply = { decoded > 0 ? QUELM_SVG_REPLY_LARGER : QUELM_SVG_REPLY_PICTURE, width, height,
        (uint32_t) opaque };
    quelm_svg_send_all (&reply, sizeof (reply));
}

static void quelm_svg_draw_request (const struct quelm_svg_request* request, const unsigned char* document)
{
    if ((request->flags & QUELM_SVG_FLAG_PICTURE) != 0)
    {
        quelm_svg_decode_request (request, document);
        return;
    }

    const uint64_t bytes = (uint64_t) request->width * (uint64_t) request->height * 4;
    unsigned char* pixels = bytes <= request->pixelRoom ? quelm_svg_request_pixels (request) : NULL;
    if (pixels == NULL)
    {
        quelm_svg_refuse ("no memory for a picture of that size");
        return;
    }

    char error[QUELM_SVG_MAX_REASON] = { 0 };
    int width = 0, height = 0;
    if (quelm_svg_allow_processor_time() != 0)
    {
        quelm_svg_refuse ("no processor time could be given to it");
        return;
    }

    /* A document from outside is read under the same limits as it is drawn. */
    unsigned char* prepared = NULL;
    size_t size = (size_t) request->size;
    if ((request->flags & QUELM_SVG_FLAG_PREPARE) != 0)
    {
        if (quelm_svg_prepare_document (document, size, &prepared, &size, error, sizeof (error)) != 0)
        {
            quelm_svg_refuse_as (QUELM_SVG_REPLY_NOT_READ, error);
            return;
        }
        document = prepared;
    }

    if (quelm_svg_draw_document (document, size, request->width, request->height,
            (request->flags & QUELM_SVG_FLAG_SHRINK) != 0, pixels, &width, &height, error, sizeof (error))
        != 0)
    {
        quelm_svg_refuse (error);
    }
    else
    {
        const struct quelm_svg_reply reply = { QUELM_SVG_REPLY_PICTURE, width, height, 0 };
        quelm_svg_send_all (&reply, sizeof (reply));
    }
    free (prepared);
}

/* Text in a face that the warm-up did not load, and an embedded picture,
   each drawn once confined. */
static void quelm_svg_report_drawing (void)
{
    static const char* const documents[][2] = {
        { "draw text", "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'><text x='0' y='14' font-family='serif' font-weight='bold' font-size='16'>W</text></svg>" },
        { "draw an embedded picture",
            "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='16' height='16'><image width='16' height='16' xlink:href='data:image/png;base64,"
            "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGPgEpH7DwABpAE8k4sOtwAAAABJRU5ErkJggg=='/></svg>" },
    };
    for (size_t i = 0; i < sizeof (documents) / sizeof (documents[0]); ++i)
    {
        unsigned char pixels[16 * 16 * 4] = { 0 };
        char error[256] = { 0 };
        int width = 0, height = 0;
        const int failed = quelm_svg_draw_document ((const unsigned char*) documents[i][1], strlen (documents[i][1]), 16, 16, 0, pixels, &width, &height, error, sizeof (error));
        size_t covered = 0;
        for (size_t pixel = 0; pixel < sizeof (pixels) / 4; ++pixel)
            covered += pixels[pixel * 4 + 3] != 0;
        printf ("%s: %s\n", documents[i][0], failed != 0 ? error : covered > 0 ? "drawn"
                                                                               : "nothing drawn");
    }
    fflush (stdout);
}

/* A socket and a sealed memory file of a page, as the program hands them,
   for the check to try. */
static int quelm_svg_check_descriptors (int* channel, int* pixels)
{
    int pair[2];
    if (socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return -1;
    *channel = pair[0];
    *pixels = memfd_create ("quelm-svg-check", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (*pixels < 0 || ftruncate (*pixels, 4096) != 0 || fcntl (*pixels, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_SEAL) != 0)
        return -1;
    return 0;
}

int main (int argc, char** argv)
{
    const int checking = argc == 2 && strcmp (argv[1], "--check-confinement") == 0;
    const long parent = checking ? (long) getppid() : argc == 3 && strcmp (argv[1], "--parent") == 0 ? strtol (argv[2], NULL, 10)
                                                                                                     : 0;
    if (parent <= 0)
        return 2;
    /* Killed as the program ends, however it ends (set before any of the
       confinement, which keeps it); and not started at all for a program
       that ended before it was set. The program starts it from a thread
       that lives as long as this process. */
    if (prctl (PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || (long) getppid() != parent)
        return 2;

    /* Every thread's arena reserves 64 MiB of address space, which the
       limit on it counts. */
    mallopt (M_ARENA_MAX, 2);

    char error[256] = { 0 };
    unsigned char warmUpPixels[16 * 16 * 4];
    int width = 0, height = 0;
    /* Made ready as a document from outside is, so that the reading too has
       loaded what it needs. */
    unsigned char* warmUp = NULL;
    size_t warmUpSize = 0;
    if (quelm_svg_prepare_document (quelm_svg_warm_up, sizeof (quelm_svg_warm_up) - 1, &warmUp, &warmUpSize, error, sizeof (error)) != 0)
        return 2;
    quelm_svg_draw_document (warmUp, warmUpSize, 16, 16, 0, warmUpPixels, &width, &height, error, sizeof (error));
    free (warmUp);

    char home[512] = "/";
    const struct passwd* const user = checking ? getpwuid (getuid()) : NULL;
    if (user != NULL && user->pw_dir != NULL)
        snprintf (home, sizeof (home), "%s", user->pw_dir);
    int channel = QUELM_SVG_CHANNEL, pixels = QUELM_SVG_PIXEL_FILE;
    if (checking && quelm_svg_check_descriptors (&channel, &pixels) != 0)
        return 2;

    if (quelm_svg_confine (error, sizeof (error)) != 0)
        return 2;

    if (checking)
    {
        quelm_svg_report_confinement (1, channel, pixels, home, parent);
        quelm_svg_report_drawing();
        return 0;
    }

    const struct quelm_svg_reply ready = { QUELM_SVG_REPLY_READY, 0, 0, 0 };
    quelm_svg_send_all (&ready, sizeof (ready));

    for (;;)
    {
        struct quelm_svg_request request;
        if (quelm_svg_read_all (&request, sizeof (request)) != 0)
            return 0;
        if (request.magic != QUELM_SVG_REQUEST_MAGIC || request.size > QUELM_SVG_MAX_DOCUMENT)
            return 1;

        unsigned char* document = malloc (request.size > 0 ? (size_t) request.size : 1);
        if (document == NULL || quelm_svg_read_all (document, (size_t) request.size) != 0)
            return 1;

        if (request.width <= 0 || request.height <= 0 || request.width > QUELM_SVG_MAX_SIDE || request.height > QUELM_SVG_MAX_SIDE)
            quelm_svg_refuse ("no area to draw in");
        else
            quelm_svg_draw_request (&request, document);
        free (document);
    }
}
