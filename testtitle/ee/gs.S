# GS range: builds GIF packets in RAM (an A+D set-up of an image transfer, PSMCT32 and PSMCT16
# IMAGE data, a local-to-local copy, two mip levels, and primitives for the GS to draw), sends them
# through the GIF DMA channel, shows the frame buffer through circuit 1 with 64-bit stores to the
# privileged registers, then reads a row of the frame back through VIF1 and checks it. The
# hand-written
# translations in testtitle/gs_functions.cpp use the same addresses (0x00160000 + offset).

#include "title.inc"

        CODE_SECTION gs

# Builds the 786-quadword packet at GsPacket, starts the GIF channel on it, waits (at most 10000
# reads of D2_CHCR) for the channel to end, sets PMODE, SMODE2, DISPFB1 and DISPLAY1, then answers
# GsReadBack's check of the drawn frame.
FUNCTION GsDemo, 0x000
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $a0, 0x001E             # GsPacket
        lui     $a1, %hi(GsImage32)
        addiu   $a1, $a1, %lo(GsImage32)
        jal     GsCopy
        li      $a2, 6
        move    $a0, $v0                # 64 x 32 PSMCT32 pixels, opaque
        li      $a1, 2048
        lui     $a2, 0x0003
        ori     $a2, $a2, 0x0507
        jal     GsFill
        lui     $a3, 0xFF00
        move    $a0, $v0
        lui     $a1, %hi(GsImage16)
        addiu   $a1, $a1, %lo(GsImage16)
        jal     GsCopy
        li      $a2, 6
        move    $a0, $v0                # 32 x 16 PSMCT16 pixels, two a word
        li      $a1, 256
        lui     $a2, 0x1234
        ori     $a2, $a2, 0x5679
        jal     GsFill
        move    $a3, $zero
        move    $a0, $v0
        lui     $a1, %hi(GsCopyRect)
        addiu   $a1, $a1, %lo(GsCopyRect)
        jal     GsCopy
        li      $a2, 5
        move    $a0, $v0
        lui     $a1, %hi(GsDraw)
        addiu   $a1, $a1, %lo(GsDraw)
        jal     GsCopy
        li      $a2, 59
        move    $a0, $v0
        lui     $a1, %hi(GsMipImage0)
        addiu   $a1, $a1, %lo(GsMipImage0)
        jal     GsCopy
        li      $a2, 6
        move    $a0, $v0                # mip level 0: 16 x 16 PSMCT32 texels
        li      $a1, 256
        lui     $a2, 0x0005
        ori     $a2, $a2, 0x0A0F
        jal     GsFill
        lui     $a3, 0x8000
        move    $a0, $v0
        lui     $a1, %hi(GsMipImage1)
        addiu   $a1, $a1, %lo(GsMipImage1)
        jal     GsCopy
        li      $a2, 6
        move    $a0, $v0                # mip level 1: 8 x 8
        li      $a1, 64
        lui     $a2, 0x0011
        ori     $a2, $a2, 0x2233
        jal     GsFill
        lui     $a3, 0x8000
        move    $a0, $v0
        lui     $a1, %hi(GsScenes)
        addiu   $a1, $a1, %lo(GsScenes)
        jal     GsCopy
        li      $a2, 42
        lui     $t0, 0x1000             # the GIF channel: D2_CHCR, D2_MADR, D2_QWC
        ori     $t0, $t0, 0xA000
        lui     $t1, 0x001E             # GsPacket
        sw      $t1, 0x10($t0)
        li      $t1, 786
        sw      $t1, 0x20($t0)
        li      $t1, 0x101              # from memory, normal mode, STR
        sw      $t1, 0($t0)
        li      $t2, 10000
1:      lw      $t1, 0($t0)
        andi    $t1, $t1, 0x100
        beq     $t1, $zero, 2f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 1b
        nop
2:      lui     $t0, 0x1200
        li      $t1, 1                  # PMODE: circuit 1
        sd      $t1, 0x00($t0)
        li      $t1, 1                  # SMODE2: interlaced, frame mode
        sd      $t1, 0x20($t0)
        li      $t1, 0x1400             # DISPFB1: FBP 0, FBW 10, PSMCT32
        sd      $t1, 0x70($t0)
        lui     $t1, 0x001B             # DISPLAY1: DW 2559, MAGH 3, DH 447: 640 x 448
        ori     $t1, $t1, 0xF9FF
        dsll32  $t1, $t1, 0
        lui     $t2, 0x0180
        or      $t1, $t1, $t2
        sd      $t1, 0x80($t0)
        jal     GsReadBack
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GsDemo

# Copies a2 quadwords from a1 to a0; v0 = the end of the copy.
FUNCTION GsCopy, 0x200
1:      lq      $t0, 0($a1)
        addiu   $a1, $a1, 16
        addiu   $a2, $a2, -1
        sq      $t0, 0($a0)
        bne     $a2, $zero, 1b
        addiu   $a0, $a0, 16
        jr      $ra
        move    $v0, $a0
END GsCopy

# Writes a1 words at a0: word i is ((i + 1) x a2) OR a3; v0 = the end.
FUNCTION GsFill, 0x240
        move    $t0, $zero
1:      addu    $t0, $t0, $a2
        or      $t1, $t0, $a3
        sw      $t1, 0($a0)
        addiu   $a1, $a1, -1
        bne     $a1, $zero, 1b
        addiu   $a0, $a0, 4
        jr      $ra
        move    $v0, $a0
END GsFill

# Reads row 36 of the frame from x 320 (96 pixels, across the render-to-texture, mip-map and
# destination alpha scenes) back to GsReadBuffer: TRXDIR 1 through the GIF channel, then BUSDIR
# and VIF1_STAT.FDR turned to the GS-to-host direction and the VIF1 channel run to memory, then
# both turned back; GsReadCompare judges the row and answers for it.
FUNCTION GsReadBack, 0x280
        lui     $t0, 0x1000             # the GIF channel
        ori     $t0, $t0, 0xA000
        lui     $t1, %hi(GsReadSetup)
        addiu   $t1, $t1, %lo(GsReadSetup)
        sw      $t1, 0x10($t0)
        li      $t1, 5
        sw      $t1, 0x20($t0)
        li      $t1, 0x101
        sw      $t1, 0($t0)
        li      $t2, 10000
1:      lw      $t1, 0($t0)
        andi    $t1, $t1, 0x100
        beq     $t1, $zero, 2f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 1b
        nop
2:      lui     $t0, 0x1200             # BUSDIR: GS to host
        ori     $t0, $t0, 0x1040
        li      $t1, 1
        sd      $t1, 0($t0)
        lui     $t3, 0x1000             # VIF1_STAT: FDR, VIF1 from the GS
        ori     $t3, $t3, 0x3C00
        lui     $t1, 0x0080
        sw      $t1, 0($t3)
        lui     $t4, 0x1000             # the VIF1 channel: D1_CHCR, D1_MADR, D1_QWC
        ori     $t4, $t4, 0x9000
        lui     $t1, 0x001E             # GsReadBuffer
        ori     $t1, $t1, 0x8000
        sw      $t1, 0x10($t4)
        li      $t1, 24
        sw      $t1, 0x20($t4)
        li      $t1, 0x100              # to memory, normal mode, STR
        sw      $t1, 0($t4)
        li      $t2, 10000
3:      lw      $t1, 0($t4)
        andi    $t1, $t1, 0x100
        beq     $t1, $zero, 4f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 3b
        nop
4:      sw      $zero, 0($t3)           # FDR off, BUSDIR back to host to GS
        sd      $zero, 0($t0)
        j       GsReadCompare
        nop
        .org    0x374                   # the old compare's place, kept so that nothing moves
END GsReadBack

# Compares GsReadBuffer with GsReadExpect word by word. Only the untextured words (GsReadKinds 0:
# the undrawn gaps and the flat sprite that DATE keeps) decide: no enhancement may change them, so
# one that differs gives v0 = 0x20000, else 0. The textured words (1) are drawn again by the HD
# upscaler, so they only choose the log line: the same as the plain drawing, or changed.
FUNCTION GsReadCompare, 0x380
        addiu   $sp, $sp, -16
        lui     $a0, 0x001E             # GsReadBuffer
        ori     $a0, $a0, 0x8000
        lui     $a1, %hi(GsReadExpect)
        addiu   $a1, $a1, %lo(GsReadExpect)
        lui     $a3, %hi(GsReadKinds)
        addiu   $a3, $a3, %lo(GsReadKinds)
        li      $a2, 96
        move    $t4, $zero              # the untextured words' differences
        move    $t5, $zero              # the textured words' differences
1:      lw      $t1, 0($a0)
        lw      $t2, 0($a1)
        lbu     $t3, 0($a3)
        xor     $t1, $t1, $t2
        beq     $t3, $zero, 2f
        addiu   $a0, $a0, 4
        b       3f
        or      $t5, $t5, $t1
2:      or      $t4, $t4, $t1
3:      addiu   $a1, $a1, 4
        addiu   $a2, $a2, -1
        bne     $a2, $zero, 1b
        addiu   $a3, $a3, 1
        sw      $t4, 0($sp)             # kept over the kernel call
        lui     $a1, %hi(GsReadNoteSame)
        beq     $t5, $zero, 4f
        addiu   $a1, $a1, %lo(GsReadNoteSame)
        lui     $a1, %hi(GsReadNoteChanged)
        addiu   $a1, $a1, %lo(GsReadNoteChanged)
4:      li      $a0, 16                 # Deci2Call's kputs: a1 holds the text's address
        li      $v1, 124
        syscall
        lw      $t4, 0($sp)
        beq     $t4, $zero, 5f
        move    $v0, $zero
        lui     $v0, 0x0002
5:      jr      $ra
        addiu   $sp, $sp, 16
END GsReadCompare

# The packet's fixed quadwords. A+D: the value, then the register id.
DATA GsImage32, 0x800
        .dword  0x1000000000000004, 0xE         # A+D, 4 registers
        .dword  0x000A000000000000, 0x50        # BITBLTBUF: DBP 0, DBW 10, PSMCT32
        .dword  0x0000000000000000, 0x51        # TRXPOS: (0, 0)
        .dword  0x0000002000000040, 0x52        # TRXREG: 64 x 32
        .dword  0x0000000000000000, 0x53        # TRXDIR: host to local
        .dword  0x0800000000000200, 0           # IMAGE, 512 quadwords
END GsImage32

DATA GsImage16, 0x880
        .dword  0x1000000000000004, 0xE
        .dword  0x020A000000000000, 0x50        # BITBLTBUF: DBP 0, DBW 10, PSMCT16
        .dword  0x0028004000000000, 0x51        # TRXPOS: (64, 40)
        .dword  0x0000001000000020, 0x52        # TRXREG: 32 x 16
        .dword  0x0000000000000000, 0x53
        .dword  0x0800000000000040, 0           # IMAGE, 64 quadwords
END GsImage16

DATA GsCopyRect, 0x900
        .dword  0x1000000000008004, 0xE         # A+D, 4 registers, end of packet
        .dword  0x000A0000000A0000, 0x50        # BITBLTBUF: both at 0, width 10, PSMCT32
        .dword  0x006400C800000000, 0x51        # TRXPOS: (0, 0) to (200, 100)
        .dword  0x0000002000000040, 0x52        # TRXREG: 64 x 32
        .dword  0x0000000000000002, 0x53        # TRXDIR: local to local
END GsCopyRect

# Drawing: flat and Gouraud triangles, a strip and a fan, a sprite textured by the PSMT8 texture
# that the 32-bit upload's bytes make (its CLUT loaded from the same blocks), and a rectangle blended
# over them by its alpha 0x40.
DATA GsDraw, 0x980
        .dword  0x100000000000803A, 0xE         # A+D, 58 registers, end of packet
        .dword  0x00000000000A0000, 0x4C
        .dword  0x0000000100000096, 0x4E
        .dword  0x01BF0000027F0000, 0x40
        .dword  0x0000000000000000, 0x47
        .dword  0x0000000000000000, 0x18
        .dword  0x0000000000000001, 0x1A
        .dword  0x0000000000000044, 0x42
        .dword  0x0000000000000000, 0x14
        .dword  0x0000000000000000, 0x08
        .dword  0x2000000999308000, 0x06
        .dword  0x0000000000000003, 0x00
        .dword  0x3F800000800000FF, 0x01
        .dword  0x0000000012C00280, 0x05
        .dword  0x3F800000800000FF, 0x01
        .dword  0x0000000012C008C0, 0x05
        .dword  0x3F800000800000FF, 0x01
        .dword  0x000000000DC005A0, 0x05
        .dword  0x000000000000000B, 0x00
        .dword  0x3F800000800000FF, 0x01
        .dword  0x0000000012C00A00, 0x05
        .dword  0x3F8000008000FF00, 0x01
        .dword  0x0000000012C01040, 0x05
        .dword  0x3F80000080FF0000, 0x01
        .dword  0x000000000DC00D20, 0x05
        .dword  0x000000000000000C, 0x00
        .dword  0x3F8000008000FFFF, 0x01
        .dword  0x0000000012C01180, 0x05
        .dword  0x3F80000080FFFF00, 0x01
        .dword  0x000000000DC012C0, 0x05
        .dword  0x3F80000080FF00FF, 0x01
        .dword  0x0000000012C014A0, 0x05
        .dword  0x3F80000080FFFFFF, 0x01
        .dword  0x000000000DC01680, 0x05
        .dword  0x3F80000080000000, 0x01
        .dword  0x0000000012C01860, 0x05
        .dword  0x000000000000000D, 0x00
        .dword  0x3F80000080FFFFFF, 0x01
        .dword  0x0000000010401E00, 0x05
        .dword  0x3F800000800000FF, 0x01
        .dword  0x00000000104021C0, 0x05
        .dword  0x3F8000008000FF00, 0x01
        .dword  0x000000000D201FE0, 0x05
        .dword  0x3F80000080FF0000, 0x01
        .dword  0x000000000D201C20, 0x05
        .dword  0x3F8000008000FFFF, 0x01
        .dword  0x0000000010401A40, 0x05
        .dword  0x3F80000080FFFF00, 0x01
        .dword  0x0000000013601E00, 0x05
        .dword  0x0000000000000116, 0x00
        .dword  0x3F80000080808080, 0x01
        .dword  0x0000000000000000, 0x03
        .dword  0x00000000154012C0, 0x05
        .dword  0x0000000004000400, 0x03
        .dword  0x00000000194016C0, 0x05
        .dword  0x0000000000000046, 0x00
        .dword  0x3F80000040FF0000, 0x01
        .dword  0x000000000FA003C0, 0x05
        .dword  0x0000000014A02300, 0x05
END GsDraw

DATA GsMipImage0, 0xE00
        .dword  0x1000000000000004, 0xE
        .dword  0x0001180000000000, 0x50        # BITBLTBUF: DBP 0x1800, DBW 1, PSMCT32
        .dword  0x0000000000000000, 0x51
        .dword  0x0000001000000010, 0x52        # TRXREG: 16 x 16
        .dword  0x0000000000000000, 0x53
        .dword  0x0800000000000040, 0           # IMAGE, 64 quadwords
END GsMipImage0

DATA GsMipImage1, 0xE80
        .dword  0x1000000000000004, 0xE
        .dword  0x0001182000000000, 0x50        # BITBLTBUF: DBP 0x1820, DBW 1, PSMCT32
        .dword  0x0000000000000000, 0x51
        .dword  0x0000000800000008, 0x52        # TRXREG: 8 x 8
        .dword  0x0000000000000000, 0x53
        .dword  0x0800000000000010, 0           # IMAGE, 16 quadwords
END GsMipImage1

# Scenes drawn after GsDraw: two sprites into a 32 x 32 buffer at block 0x1400 (alpha 0x20 around,
# 0x70 in the middle), that buffer sampled as a texture onto the frame at (320, 24); the mip-mapped
# texture (its levels from GsMipImage0 and GsMipImage1) at (360, 32), level 1 chosen by K and
# sampled at its texel centres; and at (376, 24) a destination of alpha 0x80 with its left half
# drawn again at alpha 0, then the drawn buffer over it under DATE (destination alpha 1 passes) and
# ATST GEQUAL 0x40 (the buffer's alpha 0x20 border fails).
DATA GsScenes, 0xF00
        .dword  0x1000000000008029, 0xE
        .dword  0x00000000000100A0, 0x4C        # FRAME_1: FBP 160, FBW 1, PSMCT32
        .dword  0x001F0000001F0000, 0x40        # SCISSOR_1: 32 x 32
        .dword  0x0000000000000006, 0x00        # PRIM: sprite
        .dword  0x3F80000020E09010, 0x01
        .dword  0x0000000000000000, 0x05
        .dword  0x0000000002000200, 0x05
        .dword  0x3F800000703060F0, 0x01
        .dword  0x0000000000800080, 0x05
        .dword  0x0000000001800180, 0x05
        .dword  0x00000000000A0000, 0x4C        # FRAME_1: the frame again
        .dword  0x01BF0000027F0000, 0x40        # SCISSOR_1: 640 x 448
        .dword  0x0000000D54005400, 0x06        # TEX0_1: the drawn buffer, 32 x 32 PSMCT32, decal
        .dword  0x0000000000000116, 0x00        # PRIM: textured sprite, UV
        .dword  0x3F80000080808080, 0x01
        .dword  0x0000000000080008, 0x03
        .dword  0x0000000001801400, 0x05
        .dword  0x0000000002080208, 0x03
        .dword  0x0000000003801600, 0x05
        .dword  0x0000000D10005800, 0x06        # TEX0_1: the mip-mapped texture, 16 x 16
        .dword  0x0000001000000085, 0x14        # TEX1_1: LCM 1, MXL 1, nearest levels, K 1.0
        .dword  0x0000000000005820, 0x34        # MIPTBP1_1: level 1 at block 0x1820, width 1
        .dword  0x0000000000100010, 0x03
        .dword  0x0000000002001680, 0x05
        .dword  0x0000000001100110, 0x03
        .dword  0x0000000002801700, 0x05
        .dword  0x0000000000000000, 0x14        # TEX1_1
        .dword  0x0000000000000006, 0x00        # PRIM: sprite
        .dword  0x3F800000802050C0, 0x01
        .dword  0x0000000001801780, 0x05
        .dword  0x0000000003801980, 0x05
        .dword  0x3F8000000050B030, 0x01
        .dword  0x0000000001801780, 0x05
        .dword  0x0000000003801880, 0x05
        .dword  0x0000000D54005400, 0x06        # TEX0_1: the drawn buffer
        .dword  0x000000000000C40B, 0x47        # TEST_1: alpha >= 0x40, destination alpha 1
        .dword  0x0000000000000116, 0x00        # PRIM: textured sprite, UV
        .dword  0x0000000000080008, 0x03
        .dword  0x0000000001801780, 0x05
        .dword  0x0000000002080208, 0x03
        .dword  0x0000000003801980, 0x05
        .dword  0x0000000000000000, 0x47        # TEST_1
END GsScenes

# The read-back's A+D set-up: row 36 of the frame, x 320-415, local to host.
DATA GsReadSetup, 0x1200
        .dword  0x1000000000008004, 0xE
        .dword  0x00000000000A0000, 0x50        # BITBLTBUF: SBP 0, SBW 10, PSMCT32
        .dword  0x0000000000240140, 0x51        # TRXPOS: from (320, 36)
        .dword  0x0000000100000060, 0x52        # TRXREG: 96 x 1
        .dword  0x0000000000000001, 0x53        # TRXDIR: local to host
END GsReadSetup

# The words the read-back must find: the drawn buffer's row 12 (8 border, 16 middle, 8 border),
# 8 undrawn, texels 32-39 of mip level 1, 8 undrawn, then the destination alpha scene: 16 failing
# DATE (the alpha 0 half), 8 of the buffer's middle, 8 failing ATST (the 0x80 destination kept),
# and 8 undrawn.
DATA GsReadExpect, 0x1280
        .fill   8, 4, 0x20E09010
        .fill   16, 4, 0x703060F0
        .fill   8, 4, 0x20E09010
        .fill   8, 4, 0
        .word   0x82356893, 0x82468AC6, 0x8257ACF9, 0x8268CF2C
        .word   0x8279F15F, 0x828B1392, 0x829C35C5, 0x82AD57F8
        .fill   8, 4, 0
        .fill   16, 4, 0x0050B030
        .fill   8, 4, 0x703060F0
        .fill   8, 4, 0x802050C0
        .fill   8, 4, 0
END GsReadExpect

# Which of the read-back's words are textured (1) and which untextured (0), in GsReadExpect's order:
# the drawn buffer's row, the gap, the mip texels, the gap, the half DATE keeps, the buffer's middle
# and the ATST test's result (its alpha is the texture's), the gap.
DATA GsReadKinds, 0x1400
        .fill   32, 1, 1
        .fill   8, 1, 0
        .fill   8, 1, 1
        .fill   8, 1, 0
        .fill   16, 1, 0
        .fill   8, 1, 1
        .fill   8, 1, 1
        .fill   8, 1, 0
END GsReadKinds

DATA GsReadNoteSame, 0x1460
        .word   GsReadTextSame
END GsReadNoteSame

DATA GsReadNoteChanged, 0x1464
        .word   GsReadTextChanged
END GsReadNoteChanged

DATA GsReadTextSame, 0x1480
        .asciz  "GS read-back: row 36's 40 untextured pixels compared; its 56 textured ones are as drawn without enhancements"
END GsReadTextSame

DATA GsReadTextChanged, 0x1500
        .asciz  "GS read-back: row 36's 40 untextured pixels compared; its 56 textured ones changed (an enhancement such as the HD upscaler draws them) and are not compared"
END GsReadTextChanged

        BSS_SECTION gs

DATA GsPacket, 0x0
        .space  786 * 16
END GsPacket

DATA GsReadBuffer, 0x8000
        .space  96 * 4
END GsReadBuffer
