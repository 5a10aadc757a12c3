# The game range's projection set-ups in the loaded pieces between the ranges' buffers: the menu's
# 3D projection (0x1B3D90), the garage's 3D model detection (0x1DFCB0) and the render's picture.
# The general projection, the garage scene and the submenu's model are in ee/game.S, in the game's
# high code.
#
# The menu's projection record holds f12 x f13 at +0x00 (across), f12 x f14 at +0x14 (down) and
# the screen centre f15, f16 at +0x20 and +0x24 (GS pixels, 2048 the field's centre).

#include "title.inc"

        CODE_SECTION game.1B2000

FUNCTION GmMenuProjection, 0x1D90
        mul.s   $f0, $f12, $f13
        swc1    $f0, 0($a0)
        mul.s   $f1, $f12, $f14
        swc1    $f1, 0x14($a0)
        swc1    $f15, 0x20($a0)
        jr      $ra
        swc1    $f16, 0x24($a0)
END GmMenuProjection

# The garage menu's three kinds of window (a0 = the window object), drawn alike by
# GmMenuWindowDraw (ee/game_menu.S).
FUNCTION GmMenuThreeSlice, 0x37D0
        j       GmMenuWindowDraw
        nop
END GmMenuThreeSlice

FUNCTION GmMenuBordered, 0x4580
        j       GmMenuWindowDraw
        nop
END GmMenuBordered

FUNCTION GmMenuAlt, 0x4ED8
        j       GmMenuWindowDraw
        nop
END GmMenuAlt

        CODE_SECTION game.1DF000

# Counts its calls at 0x002A3A00.
FUNCTION GmGarageModel, 0xCB0
        lui     $t0, 0x002A
        lw      $t1, 0x3A00($t0)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0x3A00($t0)
END GmGarageModel

# The render's picture, each pass: the cutscene's field of view while the cutscene plays (F 1 at
# 0x002A3A68), the main projection set up (f12 1, the factors 1 and 1, the centre 2048), then
# three objects as sprites in buffer 0 through PATH3, shown: object 0 (red, rows 200-232) 32
# pixels wide at x 144 + its x, object 1 (green, rows 120-152) at x 464, the dynamic objects
# (blue, rows 300-332) at x 64 + 8 times their x. The x are read where the game keeps them (object
# 0's position at 0x002C2B10, the first dynamic object's at 0x002D4D80), so a picture between two
# steps shows what the game layer blended there. An edge at x goes to 320 + k (x - 320), k the main
# projection's factor across (0x002B5880), so the picture narrows about its centre. Then the
# player (GmDrawPlayer).
FUNCTION GmDrawScene, 0xCD0
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $t0, %hi(GmProjectionArguments)
        addiu   $t0, $t0, %lo(GmProjectionArguments)
        lwc1    $f12, 0($t0)
        lwc1    $f13, 4($t0)
        lwc1    $f14, 8($t0)
        lwc1    $f15, 0xC($t0)
        lwc1    $f16, 0xC($t0)
        lui     $t0, 0x002B
        lbu     $t1, 0x68EC($t0)
        li      $t2, 1
        bne     $t1, $t2, 1f
        lui     $a0, 0x002A
        ori     $a0, $a0, 0x3A60
        lui     $t1, 0x3F80
        jal     GmCutsceneFov
        sw      $t1, 8($a0)
1:      lui     $a0, 0x002B
        jal     GmProjection
        ori     $a0, $a0, 0x5880
        lui     $a0, 0x002A
        ori     $a0, $a0, 0x3C00
        lui     $a1, %hi(GmSceneChain)
        addiu   $a1, $a1, %lo(GmSceneChain)
        jal     FlCopy
        li      $a2, 0x160
        lui     $t0, 0x002B
        lwc1    $f1, 0x5880($t0)        # k
        lui     $t0, %hi(GmSceneConstants)
        addiu   $t0, $t0, %lo(GmSceneConstants)
        lwc1    $f2, 0($t0)             # 320
        lwc1    $f3, 4($t0)             # 16
        lui     $t1, 0x002C
        lwc1    $f8, 0x2B10($t1)        # object 0's x
        lui     $t1, 0x002D
        lwc1    $f9, 0x4D80($t1)        # the dynamic objects' x
        lwc1    $f10, 8($t0)            # 8
        mul.s   $f9, $f9, $f10
        mtc1    $zero, $f11
        lui     $t5, 0x002A
        ori     $t5, $t5, 0x3C00
        lwc1    $f4, 0x10($t0)
        jal     GmSceneEdge
        add.s   $f4, $f4, $f8
        sh      $v0, 0xD0($t5)
        lwc1    $f4, 0x14($t0)
        jal     GmSceneEdge
        add.s   $f4, $f4, $f8
        sh      $v0, 0xE0($t5)
        lwc1    $f4, 0x18($t0)
        jal     GmSceneEdge
        add.s   $f4, $f4, $f11
        sh      $v0, 0x100($t5)
        lwc1    $f4, 0x1C($t0)
        jal     GmSceneEdge
        add.s   $f4, $f4, $f11
        sh      $v0, 0x110($t5)
        lwc1    $f4, 0x20($t0)
        jal     GmSceneEdge
        add.s   $f4, $f4, $f9
        sh      $v0, 0x130($t5)
        lwc1    $f4, 0x24($t0)
        jal     GmSceneEdge
        add.s   $f4, $f4, $f9
        sh      $v0, 0x140($t5)
        lui     $a0, 0x1000
        ori     $a0, $a0, 0xA000
        jal     FlChain
        move    $a1, $t5
        li      $t0, 0x1400
        lui     $t2, 0x1200
        sd      $t0, 0x70($t2)          # DISPFB1: FBP 0, FBW 10
        ld      $ra, 0($sp)
        j       GmDrawPlayer
        addiu   $sp, $sp, 16
END GmDrawScene

# v0 = the edge x (f4) narrowed by k (f1) about 320 (f2), in 1/16 pixel (f3 16).
FUNCTION GmSceneEdge, 0xE00
        sub.s   $f4, $f4, $f2
        mul.s   $f4, $f4, $f1
        add.s   $f4, $f4, $f2
        mul.s   $f4, $f4, $f3
        trunc.w.s $f4, $f4
        jr      $ra
        mfc1    $v0, $f4
END GmSceneEdge

# 320, 16, 8; the edges' bases: object 0, object 1, the dynamic objects.
DATA GmSceneConstants, 0xE20
        .float  320.0, 16.0, 8.0, 0.0
        .float  144.0, 176.0, 464.0, 496.0
        .float  64.0, 96.0
END GmSceneConstants

# The scene's GIF chain (copied to 0x002A3C00, the edges' X patched): one A+D packet of 19
# registers.
DATA GmSceneChain, 0xE50
        .word   0x10000014, 0, 0, 0                     # cnt 20
        .word   0x00008013, 0x10000000, 0x0000000E, 0   # NLOOP 19, EOP, NREG 1: A+D
        .word   0x000A0000, 0, 0x4C, 0                  # FRAME_1: FBP 0, FBW 10, PSMCT32
        .word   0x027F0000, 0x01BF0000, 0x40, 0         # SCISSOR_1: 0-639, 0-447
        .word   0, 0, 0x18, 0                           # XYOFFSET_1: 0, 0
        .word   0x00030000, 0, 0x47, 0                  # TEST_1: depth test on, always passes
        .word   0, 1, 0x4E, 0                           # ZBUF_1: depth writes masked
        .word   1, 0, 0x1A, 0                           # PRMODECONT
        .word   6, 0, 0x00, 0                           # PRIM: sprite
        .word   0x80302010, 0x3F800000, 0x01, 0         # RGBAQ: the background
        .word   0, 0, 0x05, 0                           # XYZ2 (0, 0)
        .word   0x1C002800, 0, 0x05, 0                  # XYZ2 (640, 448)
        .word   0x800000E0, 0x3F800000, 0x01, 0         # object 0: red
        .word   200 * 16 << 16, 0, 0x05, 0
        .word   232 * 16 << 16, 0, 0x05, 0
        .word   0x8000E000, 0x3F800000, 0x01, 0         # object 1: green
        .word   120 * 16 << 16, 0, 0x05, 0
        .word   152 * 16 << 16, 0, 0x05, 0
        .word   0x80E00000, 0x3F800000, 0x01, 0         # the dynamic objects: blue
        .word   300 * 16 << 16, 0, 0x05, 0
        .word   332 * 16 << 16, 0, 0x05, 0
        .word   0x70000000, 0, 0, 0                     # end
END GmSceneChain
