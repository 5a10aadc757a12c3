# The garage menu, one frame of it: GmMenuFrame (0x1EC3A0, the game's menu frame) lays its packet
# buffer at 0x3C0000 (the game's write position word at 0x3F8910), enters its four windows'
# records in the window registry (0x1D1DA00, slots 2 to 5), draws the backdrop (0x1FEAE0), the
# four windows through their routines (0x1B57D0, 0x1B6580, 0x1B6ED8, 0x1B6580 again: the bottom
# bar, the left and right panels and the header strip) with the garage's unit model shown between
# them (its detection 0x1DFCB0), and the vignette (0x1FECA0); then sends every packet as a VIF1
# DIRECT through a chain of REF tags (0x3C8000, the bottom bar's in two pieces) and shows the
# frame. The packets draw in field coordinates at the game's offsets (X 0x6C00, Y 0x7900).
#
# Every packet routine puts a packet template at the write position, moves the position past it
# and adds its chain entry (GmMenuPut); a window then writes its colour and corners from its
# record: x in field pixels, y in frame lines (twice the field's), each edge to 1/16 pixel with
# the FPU (TRUNC.W.S).

#include "title.inc"

        .set    PACKETS, 0x003C0000
        .set    CHAIN, 0x003C8000

        CODE_SECTION game.1EC000

FUNCTION GmMenuFrame, 0x3A0
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $t0, 0x003C
        lui     $t1, 0x0040
        sw      $t0, -0x76F0($t1)       # the write position: 0x3C0000
        ori     $t3, $t0, 0x8000
        lui     $t2, 0x003D
        sw      $t3, -0x6100($t2)       # the chain's (0x3C9F00): 0x3C8000
        lui     $t4, 0x01D2
        addiu   $t4, $t4, -0x2600       # the window registry
        lui     $t5, %hi(GmMenuRecords)
        addiu   $t5, $t5, %lo(GmMenuRecords)
        sw      $t5, 8($t4)
        addiu   $t6, $t5, 0xC0
        sw      $t6, 0xC($t4)
        addiu   $t6, $t5, 0x180
        sw      $t6, 0x10($t4)
        addiu   $t6, $t5, 0x240
        jal     GmMenuBackdrop
        sw      $t6, 0x14($t4)
        lui     $a0, %hi(GmMenuWindows)
        jal     GmMenuThreeSlice
        addiu   $a0, $a0, %lo(GmMenuWindows)
        jal     GmGarageModel
        nop
        lui     $a0, %hi(GmMenuWindows + 0x10)
        jal     GmMenuBordered
        addiu   $a0, $a0, %lo(GmMenuWindows + 0x10)
        lui     $a0, %hi(GmMenuWindows + 0x20)
        jal     GmMenuAlt
        addiu   $a0, $a0, %lo(GmMenuWindows + 0x20)
        lui     $a0, %hi(GmMenuWindows + 0x30)
        jal     GmMenuBordered
        addiu   $a0, $a0, %lo(GmMenuWindows + 0x30)
        jal     GmMenuVignette
        nop
        lui     $t2, 0x003D
        lw      $t1, -0x6100($t2)
        lui     $t7, 0x7000
        sw      $t7, 0($t1)             # end
        sw      $zero, 4($t1)
        sw      $zero, 8($t1)
        sw      $zero, 0xC($t1)
        lui     $a0, 0x1000
        ori     $a0, $a0, 0x9000        # VIF1
        lui     $a1, 0x003C
        jal     FlChain
        ori     $a1, $a1, 0x8000
        li      $t0, 0x1400
        lui     $t2, 0x1200
        sd      $t0, 0x70($t2)          # DISPFB1: FBP 0, FBW 10
        jal     GmBlank
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmMenuFrame

# The template at a1 (a2 bytes) copied to the write position, which moves past it; its chain
# entry added (a3: the DIRECT's first piece in quadwords, 0 for one piece). v0 = the packet.
FUNCTION GmMenuPut, 0x500
        addiu   $sp, $sp, -32
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        sd      $s1, 16($sp)
        sd      $s2, 24($sp)
        move    $s1, $a1
        move    $s2, $a2
        lui     $t1, 0x0040
        lw      $s0, -0x76F0($t1)
        addu    $t2, $s0, $a2
        sw      $t2, -0x76F0($t1)
        move    $a0, $s0
        srl     $a1, $a2, 4
        jal     GmMenuChainAdd
        move    $a2, $a3
        move    $a0, $s0
        move    $a1, $s1
        jal     FlCopy
        move    $a2, $s2
        move    $v0, $s0
        ld      $s2, 24($sp)
        ld      $s1, 16($sp)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 32
END GmMenuPut

# A window (a0 = its object, whose first word is its record): the template, then its colour
# (+0x10), the DIRECT's first piece (+0x14) and its corners from the record.
FUNCTION GmMenuWindowDraw, 0x600
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        lw      $s0, 0($a0)
        lui     $a1, %hi(GmMenuWindowPacket)
        addiu   $a1, $a1, %lo(GmMenuWindowPacket)
        li      $a2, 0x50
        jal     GmMenuPut
        lw      $a3, 0x14($s0)
        lw      $t0, 0x10($s0)
        sw      $t0, 0x20($v0)
        lui     $t3, %hi(GmMenuConstants)
        addiu   $t3, $t3, %lo(GmMenuConstants)
        lwc1    $f1, 0($t3)             # 16
        lwc1    $f2, 4($t3)             # 8: frame lines to 1/16 of a field line
        lwc1    $f4, 0xA0($s0)          # left x
        mul.s   $f4, $f4, $f1
        trunc.w.s $f4, $f4
        mfc1    $t4, $f4
        addiu   $t4, $t4, 0x6C00
        sh      $t4, 0x30($v0)
        lwc1    $f4, 0xA4($s0)          # top y
        mul.s   $f4, $f4, $f2
        trunc.w.s $f4, $f4
        mfc1    $t4, $f4
        addiu   $t4, $t4, 0x7900
        sh      $t4, 0x32($v0)
        lwc1    $f4, 0xB0($s0)          # right x
        mul.s   $f4, $f4, $f1
        trunc.w.s $f4, $f4
        mfc1    $t4, $f4
        addiu   $t4, $t4, 0x6C00
        sh      $t4, 0x40($v0)
        lwc1    $f4, 0xB4($s0)          # bottom y
        mul.s   $f4, $f4, $f2
        trunc.w.s $f4, $f4
        mfc1    $t4, $f4
        addiu   $t4, $t4, 0x7900
        sh      $t4, 0x42($v0)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmMenuWindowDraw

# The chain entry of a0 (a1 quadwords): cnt 1 with NOP, NOP, NOP, DIRECT a1, then ref a1 at a0,
# or, with a2 not 0, ref a2 at a0 and ref the rest after it.
FUNCTION GmMenuChainAdd, 0x700
        lui     $t0, 0x003D
        lw      $t1, -0x6100($t0)
        lui     $t2, 0x1000
        ori     $t2, $t2, 1
        sw      $t2, 0($t1)
        sw      $zero, 4($t1)
        sw      $zero, 8($t1)
        sw      $zero, 0xC($t1)
        sw      $zero, 0x10($t1)
        sw      $zero, 0x14($t1)
        sw      $zero, 0x18($t1)
        lui     $t3, 0x5000
        or      $t3, $t3, $a1
        sw      $t3, 0x1C($t1)
        bne     $a2, $zero, 1f
        lui     $t4, 0x3000
        or      $t5, $t4, $a1
        sw      $t5, 0x20($t1)
        sw      $a0, 0x24($t1)
        sw      $zero, 0x28($t1)
        sw      $zero, 0x2C($t1)
        addiu   $t1, $t1, 0x30
        jr      $ra
        sw      $t1, -0x6100($t0)
1:      or      $t5, $t4, $a2
        sw      $t5, 0x20($t1)
        sw      $a0, 0x24($t1)
        sw      $zero, 0x28($t1)
        sw      $zero, 0x2C($t1)
        subu    $t6, $a1, $a2
        or      $t5, $t4, $t6
        sw      $t5, 0x30($t1)
        sll     $t7, $a2, 4
        addu    $t7, $a0, $t7
        sw      $t7, 0x34($t1)
        sw      $zero, 0x38($t1)
        sw      $zero, 0x3C($t1)
        addiu   $t1, $t1, 0x40
        jr      $ra
        sw      $t1, -0x6100($t0)
END GmMenuChainAdd

# A window record: its object, colour and first DIRECT piece; borders at +0x48 and +0x4C; left x
# and top y at +0xA0, right x and bottom y at +0xB0.
        .macro  MENU_RECORD window, colour, split, border, left, top, right, bottom
        .word   \window, 0, 0, 0
        .word   \colour, \split, 0, 0
        .space  0x28
        .float  \border, \border
        .space  0x50
        .float  \left, \top, 0.0, 0.0
        .float  \right, \bottom, 0.0, 0.0
        .endm

# The bottom bar (x 32-608, borders 8, frame lines 400-440), the left panel (40-250, 120-300),
# the right panel (330-600) and the header strip (100-500, 16-40).
DATA GmMenuRecords, 0x800
        MENU_RECORD GmMenuWindows + 0x00, 0x80C08040, 3, 8.0, 32.0, 400.0, 608.0, 440.0
        MENU_RECORD GmMenuWindows + 0x10, 0x8040C040, 0, 0.0, 40.0, 120.0, 250.0, 300.0
        MENU_RECORD GmMenuWindows + 0x20, 0x804040C0, 0, 0.0, 330.0, 120.0, 600.0, 300.0
        MENU_RECORD GmMenuWindows + 0x30, 0x80A0A0A0, 0, 0.0, 100.0, 16.0, 500.0, 40.0
END GmMenuRecords

# The window objects: each names its record.
DATA GmMenuWindows, 0xB00
        .word   GmMenuRecords + 0x000, 0, 0, 0
        .word   GmMenuRecords + 0x0C0, 0, 0, 0
        .word   GmMenuRecords + 0x180, 0, 0, 0
        .word   GmMenuRecords + 0x240, 0, 0, 0
END GmMenuWindows

DATA GmMenuConstants, 0xB40
        .float  16.0, 8.0
END GmMenuConstants

# A window: PRIM sprite, RGBAQ (+0x20) and the two corners (+0x30, +0x40).
DATA GmMenuWindowPacket, 0xB80
        .word   0x00008004, 0x10000000, 0x0000000E, 0   # NLOOP 4, EOP, NREG 1: A+D
        .word   6, 0, 0x00, 0                           # PRIM: sprite
        .word   0, 0x3F800000, 0x01, 0                  # RGBAQ
        .word   0, 0, 0x05, 0                           # XYZ2
        .word   0, 0, 0x05, 0                           # XYZ2
END GmMenuWindowPacket

# The backdrop: the drawing context and a flat sprite over the whole frame.
DATA GmMenuBackdropPacket, 0xC00
        .word   0x0000800A, 0x10000000, 0x0000000E, 0   # NLOOP 10, EOP, NREG 1: A+D
        .word   0x000A0000, 0, 0x4C, 0                  # FRAME_1: FBP 0, FBW 10, PSMCT32
        .word   0x027F0000, 0x01BF0000, 0x40, 0         # SCISSOR_1: 0-639, 0-447
        .word   0x6C00, 0x7900, 0x18, 0                 # XYOFFSET_1: the game's
        .word   0x00030000, 0, 0x47, 0                  # TEST_1: depth test on, always passes
        .word   0, 1, 0x4E, 0                           # ZBUF_1: depth writes masked
        .word   1, 0, 0x1A, 0                           # PRMODECONT
        .word   6, 0, 0x00, 0                           # PRIM: sprite
        .word   0x80302418, 0x3F800000, 0x01, 0         # RGBAQ: dark blue
        .word   0x79006C00, 0, 0x05, 0                  # XYZ2 (0, 0)
        .word   0x95009400, 0, 0x05, 0                  # XYZ2 (640, 448)
END GmMenuBackdropPacket

# The vignette: a black strip across the top six lines of the whole picture.
DATA GmMenuVignettePacket, 0xCC0
        .word   0x00008004, 0x10000000, 0x0000000E, 0   # NLOOP 4, EOP, NREG 1: A+D
        .word   6, 0, 0x00, 0                           # PRIM: sprite
        .word   0x80000000, 0x3F800000, 0x01, 0         # RGBAQ: black
        .word   0x79006C00, 0, 0x05, 0                  # XYZ2 (0, 0)
        .word   0x79609400, 0, 0x05, 0                  # XYZ2 (640, 6)
END GmMenuVignettePacket

        CODE_SECTION game.1FE000

FUNCTION GmMenuBackdrop, 0xAE0
        lui     $a1, %hi(GmMenuBackdropPacket)
        addiu   $a1, $a1, %lo(GmMenuBackdropPacket)
        li      $a2, 0xB0
        j       GmMenuPut
        move    $a3, $zero
END GmMenuBackdrop

FUNCTION GmMenuVignette, 0xCA0
        lui     $a1, %hi(GmMenuVignettePacket)
        addiu   $a1, $a1, %lo(GmMenuVignettePacket)
        li      $a2, 0x50
        j       GmMenuPut
        move    $a3, $zero
END GmMenuVignette
