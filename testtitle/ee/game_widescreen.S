# The game range's projection set-ups in the loaded pieces between the ranges' buffers: the menu's
# 3D projection (0x1B3D90) and the garage's 3D model detection (0x1DFCB0). The general projection,
# the garage scene and the submenu's model are in ee/game.S, in the game's high code.
#
# A projection record holds f12 x f13 at +0x00 (across), f12 x f14 at +0x14 (down) and the screen
# centre f15, f16 at +0x20 and +0x24 (GS pixels, 2048 the field's centre).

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

        CODE_SECTION game.1DF000

# Counts its calls at 0x002A3A00.
FUNCTION GmGarageModel, 0xCB0
        lui     $t0, 0x002A
        lw      $t1, 0x3A00($t0)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0x3A00($t0)
END GmGarageModel
