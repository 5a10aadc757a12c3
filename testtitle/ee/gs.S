# GS range: builds GIF packets in RAM (an A+D set-up of an image transfer, PSMCT32 and PSMCT16
# IMAGE data, a local-to-local copy, and primitives for the GS to draw), sends them through the GIF
# DMA channel, then shows the frame buffer through circuit 1 with 64-bit stores to the privileged
# registers. The hand-written
# translations in testtitle/gs_functions.cpp use the same addresses (0x00160000 + offset).

#include "title.inc"

        CODE_SECTION gs

# Builds the 652-quadword packet at GsPacket, starts the GIF channel on it, waits (at most 10000
# reads of D2_CHCR) for the channel to end, then sets PMODE, SMODE2, DISPFB1 and DISPLAY1.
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
        lui     $t0, 0x1000             # the GIF channel: D2_CHCR, D2_MADR, D2_QWC
        ori     $t0, $t0, 0xA000
        lui     $t1, 0x001E             # GsPacket
        sw      $t1, 0x10($t0)
        li      $t1, 652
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

        BSS_SECTION gs

DATA GsPacket, 0x0
        .space  652 * 16
END GsPacket
