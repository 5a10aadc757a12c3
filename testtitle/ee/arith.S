# Arithmetic routines: FPU operations, MMI packed bytes, VU0 macro mode and a VU0 microprogram
# started with VCALLMSR. The hand-written translations in testtitle/arith_functions.cpp use the
# same addresses (0x00120000 + offset).

#include "title.inc"

        CODE_SECTION arith

# v0 = mov.s(-(a / b + sqrt(a / b))) for the float patterns in a0 and a1.
FUNCTION ArFpuDemo, 0x000
        mtc1    $a0, $f1
        mtc1    $a1, $f2
        div.s   $f0, $f1, $f2
        sqrt.s  $f3, $f0
        add.s   $f0, $f0, $f3
        neg.s   $f0, $f0
        mov.s   $f4, $f0
        jr      $ra
        mfc1    $v0, $f4
END ArFpuDemo

# v0 = a0 + a1 and v1 = a0 - a1 in 16 byte lanes.
FUNCTION ArPackedBytes, 0x080
        paddb   $v0, $a0, $a1
        jr      $ra
        psubb   $v1, $a0, $a1
END ArPackedBytes

# Copies ArVu0Program into VU0 micro memory at 0x80, runs it on VF1 = a0 and VF2 = a1
# (VF3 = 3 x VF1 x VF2), then Q = VF3.x / VF2.y and VF4 = VF3 x Q in macro mode.
# v0 = VF4.xy, v1 = VI1 (0 after the program's loop).
FUNCTION ArVu0Demo, 0x100
        lui     $t0, %hi(ArVu0Program)
        addiu   $t0, $t0, %lo(ArVu0Program)
        lui     $t1, 0x1100
        ori     $t1, $t1, 0x0080
        li      $t2, 12
1:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        addiu   $t2, $t2, -1
        sw      $t3, 0($t1)
        bne     $t2, $zero, 1b
        addiu   $t1, $t1, 4
        qmtc2   $a0, $vf1
        qmtc2   $a1, $vf2
        li      $t4, 0x10
        ctc2    $t4, $vi27
        vcallmsr $vi27
        vdiv    $Q, $vf3x, $vf2y
        vwaitq
        vmulq.xyzw $vf4, $vf3, $Q
        qmfc2   $v0, $vf4
        jr      $ra
        cfc2    $v1, $vi1
END ArVu0Demo

# The VU0 microprogram, as pairs of (lower, upper) words:
#   0x80  iaddiu vi1, vi0, 3       | vsub.xyzw vf3, vf0, vf0
#   0x88  iaddi vi1, vi1, -1       | vadd.xyzw vf3, vf3, vf1     (loop head)
#   0x90  ibne vi1, vi0, 0x88      | nop
#   0x98  nop                      | nop                          (delay slot)
#   0xA0  nop                      | vmul.xyzw vf3, vf3, vf2 [E]
#   0xA8  nop                      | nop                          (delay slot of the end)
DATA ArVu0Program, 0x800
        .word   0x10010003, 0x01E000EC
        .word   0x80010FF2, 0x01E118E8
        .word   0x520107FE, 0x000002FF
        .word   0x8000033C, 0x000002FF
        .word   0x8000033C, 0x41E218EA
        .word   0x8000033C, 0x000002FF
END ArVu0Program

# Every COP2 FMAC form and the macro-mode instructions next to them, as the assembler encodes
# them (never executed; the decoder tests read them). The order is fixed: the tests list the
# same names.
DATA ArCop2Forms, 0x1000
        vaddx.xyzw   $vf1, $vf2, $vf3x
        vaddy.xyzw   $vf1, $vf2, $vf3y
        vaddz.xyzw   $vf1, $vf2, $vf3z
        vaddw.xyzw   $vf1, $vf2, $vf3w
        vsubx.xyzw   $vf1, $vf2, $vf3x
        vsubw.xyzw   $vf1, $vf2, $vf3w
        vmaddx.xyzw  $vf1, $vf2, $vf3x
        vmaddz.xyzw  $vf1, $vf2, $vf3z
        vmsuby.xyzw  $vf1, $vf2, $vf3y
        vmaxx.xyzw   $vf1, $vf2, $vf3x
        vmaxw.xyzw   $vf1, $vf2, $vf3w
        vminix.xyzw  $vf1, $vf2, $vf3x
        vminiz.xyzw  $vf1, $vf2, $vf3z
        vmulx.xyzw   $vf1, $vf2, $vf3x
        vmulw.xyzw   $vf1, $vf2, $vf3w
        vmulq.xyzw   $vf1, $vf2, $Q
        vmaxi.xyzw   $vf1, $vf2, $I
        vmuli.xyzw   $vf1, $vf2, $I
        vminii.xyzw  $vf1, $vf2, $I
        vaddq.xyzw   $vf1, $vf2, $Q
        vmaddq.xyzw  $vf1, $vf2, $Q
        vaddi.xyzw   $vf1, $vf2, $I
        vmaddi.xyzw  $vf1, $vf2, $I
        vsubq.xyzw   $vf1, $vf2, $Q
        vmsubq.xyzw  $vf1, $vf2, $Q
        vsubi.xyzw   $vf1, $vf2, $I
        vmsubi.xyzw  $vf1, $vf2, $I
        vadd.xyzw    $vf1, $vf2, $vf3
        vmadd.xyzw   $vf1, $vf2, $vf3
        vmul.xyzw    $vf1, $vf2, $vf3
        vmax.xyzw    $vf1, $vf2, $vf3
        vsub.xyzw    $vf1, $vf2, $vf3
        vmsub.xyzw   $vf1, $vf2, $vf3
        vmini.xyzw   $vf1, $vf2, $vf3
        vaddax.xyzw  $ACC, $vf2, $vf3x
        vaddaw.xyzw  $ACC, $vf2, $vf3w
        vsubay.xyzw  $ACC, $vf2, $vf3y
        vmaddaz.xyzw $ACC, $vf2, $vf3z
        vmsubax.xyzw $ACC, $vf2, $vf3x
        vmulax.xyzw  $ACC, $vf2, $vf3x
        vmulaw.xyzw  $ACC, $vf2, $vf3w
        vmulaq.xyzw  $ACC, $vf2, $Q
        vmulai.xyzw  $ACC, $vf2, $I
        vaddaq.xyzw  $ACC, $vf2, $Q
        vmaddaq.xyzw $ACC, $vf2, $Q
        vaddai.xyzw  $ACC, $vf2, $I
        vmaddai.xyzw $ACC, $vf2, $I
        vsubaq.xyzw  $ACC, $vf2, $Q
        vmsubaq.xyzw $ACC, $vf2, $Q
        vsubai.xyzw  $ACC, $vf2, $I
        vmsubai.xyzw $ACC, $vf2, $I
        vadda.xyzw   $ACC, $vf2, $vf3
        vmadda.xyzw  $ACC, $vf2, $vf3
        vmula.xyzw   $ACC, $vf2, $vf3
        vsuba.xyzw   $ACC, $vf2, $vf3
        vmsuba.xyzw  $ACC, $vf2, $vf3
        vopmsub.xyz  $vf1, $vf2, $vf3
        vopmula.xyz  $ACC, $vf2, $vf3
        viadd        $vi1, $vi2, $vi3
        viaddi       $vi1, $vi2, -1
        vitof0.xyzw  $vf1, $vf2
        vftoi15.xyzw $vf1, $vf2
        vabs.xyzw    $vf1, $vf2
        vclipw.xyz   $vf2, $vf3w
        vnop
        vmove.xyzw   $vf1, $vf2
        vmr32.xyzw   $vf1, $vf2
        vdiv         $Q, $vf2x, $vf3y
        vsqrt        $Q, $vf3z
        vrsqrt       $Q, $vf2x, $vf3y
        vwaitq
        vmtir        $vi1, $vf2z
        vmfir.xyzw   $vf1, $vi2
        vrnext.xyzw  $vf1, $R
        vrget.xyzw   $vf1, $R
        vrinit       $R, $vf2w
        vrxor        $R, $vf2y
        vlqi.xyzw    $vf1, ($vi2++)
        vsqd.xyzw    $vf1, (--$vi2)
        vilwr.x      $vi1, ($vi2)
        vcallms      0x80
        vcallmsr     $vi27
END ArCop2Forms
