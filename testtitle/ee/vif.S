# VIF1 data of the title: a command stream that loads a VU1 microprogram, sets the write cycle,
# the mask and ROW, unpacks its input into the double buffer and starts it. 64 words, a whole
# number of quadwords, for a DMA transfer.

#include "title.inc"

        CODE_SECTION vif

# The microprogram (17 pairs at 0, lower word first): VF4 = VF1 * VF2 + VF3 of the quadwords at
# TOP, stored at TOP + 3. Its branch over nothing gives the runner a jump target (0x50) at which
# translated code takes over again from the interpreter.
#         xtop vi1             | nop
#         lq.xyzw vf1, 0(vi1)  | nop
#         lq.xyzw vf2, 1(vi1)  | nop
#         lq.xyzw vf3, 2(vi1)  | nop
#         nop                  | nop
#         nop                  | nop
#         nop                  | mul.xyzw vf4, vf1, vf2
#         nop                  | nop
#         b over               | nop
#         nop                  | nop
# over:   nop                  | add.xyzw vf4, vf4, vf3
#         nop                  | nop
#         nop                  | nop
#         nop                  | nop
#         sq.xyzw vf4, 3(vi1)  | nop
#         nop                  | nop [e]
#         nop                  | nop
DATA VifTitleStream, 0x000
        .word   0x4A110000                                      # MPG 17 pairs at 0
        .word   0x800106BC, 0x000002FF, 0x01E10800, 0x000002FF
        .word   0x01E20801, 0x000002FF, 0x01E30802, 0x000002FF
        .word   0x8000033C, 0x000002FF, 0x8000033C, 0x000002FF
        .word   0x8000033C, 0x01E2092A, 0x8000033C, 0x000002FF
        .word   0x40000001, 0x000002FF, 0x8000033C, 0x000002FF  # b 0x50
        .word   0x8000033C, 0x01E32128, 0x8000033C, 0x000002FF
        .word   0x8000033C, 0x000002FF, 0x8000033C, 0x000002FF
        .word   0x03E12003, 0x000002FF, 0x8000033C, 0x400002FF
        .word   0x8000033C, 0x000002FF
        .word   0x01000101                                      # STCYCL CL 1, WL 1
        .word   0x03000020                                      # BASE 0x20
        .word   0x02000040                                      # OFFSET 0x40 (TOPS = BASE)
        .word   0x20000000, 0x40404040                          # STMASK: w from ROW
        .word   0x30000000, 0, 0, 0, 0x3F800000                 # STROW (0, 0, 0, 1.0)
        .word   0x6C028000                                      # UNPACK V4-32 2 at TOPS + 0
        .word   0x3F800000, 0x40000000, 0x40400000, 0x40800000  # (1, 2, 3, 4)
        .word   0x3F000000, 0x3F000000, 0x40000000, 0x41200000  # (0.5, 0.5, 2, 10)
        .word   0x78018002                                      # UNPACK V3-32 masked 1 at TOPS + 2
        .word   0x41200000, 0x41A00000, 0x41F00000              # (10, 20, 30), w = 1.0
        .word   0x6E02C004                                      # UNPACK V4-8 unsigned 2 at TOPS + 4
        .word   0xFF807F01, 0x04030201
        .word   0x14000000                                      # MSCAL 0
        .word   0, 0                                            # NOP to the quadword
END VifTitleStream
