#ifndef QUELM_SVG_DRAW_CONFINEMENT_H
#define QUELM_SVG_DRAW_CONFINEMENT_H

#include <stddef.h>

/* Limits this process for good, once librsvg, fontconfig and the threads
   they start are ready: address space, descriptors, no core, no new
   privileges, and a seccomp filter that leaves only what drawing needs.
   Returns 0, or -1 with the reason in error. */
int quelm_svg_confine (char* error, size_t errorSize);

/* Gives the next document a fresh allowance of processor time: a document
   that spins past it ends the process even when nobody waits for it. */
void quelm_svg_allow_processor_time (void);

/* Tries, after quelm_svg_confine, what the filter must refuse and what it
   must allow, and writes one line for each to out. */
void quelm_svg_report_confinement (int out);

#endif
