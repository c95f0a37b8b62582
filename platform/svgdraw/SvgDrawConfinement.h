#ifndef QUELM_SVG_DRAW_CONFINEMENT_H
#define QUELM_SVG_DRAW_CONFINEMENT_H

#include <stddef.h>

/* Limits this process for good, once librsvg, fontconfig and the threads
   they start are ready: address space, descriptors, processor time, no
   file growth, no core, no capabilities, no new privileges, file reads only
   of what drawing loads and no signal out of it (where the kernel has
   Landlock and its scopes), and a seccomp filter that leaves only what
   drawing needs.
   Returns 0, or -1 with the reason in error. */
int quelm_svg_confine (char* error, size_t errorSize);

/* Gives the next document a fresh allowance of processor time: a document
   that spins past it ends the process even when nobody waits for it.
   Returns 0, or -1 when the limit could not be set. */
int quelm_svg_allow_processor_time (void);

/* Tries, after quelm_svg_confine, what the filter must refuse and what it
   must allow, and writes one line for each to out; channel and pixels are a
   socket and a sealed memory file as the program hands them, home is the
   user's home folder and parent the process that started this one, both
   learnt before the confinement. */
void quelm_svg_report_confinement (int out, int channel, int pixels, const char* home, long parent);

#endif
