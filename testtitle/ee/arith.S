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
# v0 = VF4.xy, v1 = VI1 (0 after the program's loop) plus ArVu0Kernel's count of wrong words.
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
        j       ArVu0Kernel
        cfc2    $v1, $vi1
END ArVu0Demo

# Runs ArVu0KernelProgram, which no translation covers, from VU0 micro memory at 0x200 with
# VCALLMS on ArVu0KernelInputs in VU0 data memory, and adds to v1 the number of result words
# (quadwords 8-15 and the word at quadword 16) that differ from ArVu0KernelResults. v0 is kept.
FUNCTION ArVu0Kernel, 0x180
        lui     $t0, %hi(ArVu0KernelProgram)
        addiu   $t0, $t0, %lo(ArVu0KernelProgram)
        lui     $t1, 0x1100
        ori     $t1, $t1, 0x0200
        li      $t2, 54
1:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        addiu   $t2, $t2, -1
        sw      $t3, 0($t1)
        bne     $t2, $zero, 1b
        addiu   $t1, $t1, 4
        lui     $t0, %hi(ArVu0KernelInputs)
        addiu   $t0, $t0, %lo(ArVu0KernelInputs)
        lui     $t1, 0x1100
        ori     $t1, $t1, 0x4000
        li      $t2, 20
2:      lw      $t3, 0($t0)
        addiu   $t0, $t0, 4
        addiu   $t2, $t2, -1
        sw      $t3, 0($t1)
        bne     $t2, $zero, 2b
        addiu   $t1, $t1, 4
        vcallms 0x200
        lui     $t0, %hi(ArVu0KernelResults)
        addiu   $t0, $t0, %lo(ArVu0KernelResults)
        lui     $t1, 0x1100
        ori     $t1, $t1, 0x4080
        li      $t2, 33
3:      lw      $t3, 0($t0)
        lw      $t4, 0($t1)
        addiu   $t0, $t0, 4
        addiu   $t1, $t1, 4
        addiu   $t2, $t2, -1
        xor     $t3, $t3, $t4
        sltu    $t3, $zero, $t3
        bne     $t2, $zero, 3b
        addu    $v1, $v1, $t3
        jr      $ra
        nop
END ArVu0Kernel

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

# The VU0 kernel, as pairs of (lower, upper) words from 0x200:
#   iaddiu vi1, vi0, 4 | nop;  lq.xyzw vf10, 4(vi0) | nop;  iaddiu vi2, vi0, 0 | nop;
#   iaddiu vi4, vi0, 0 | nop
#   loop: lqi.xyzw vf1, (vi2++) | nop, three nops
#   div q, vf1x, vf10y | mulx.xyzw vf2, vf1, vf10x;  nop | subw.xyzw vf3, vf2, vf10w
#   three nops;  fsand vi3, 0x2 | nop (the sign of the SUB, four cycles on)
#   iadd vi4, vi4, vi3 | nop;  mr32.xyzw vf4, vf3 | nop;  waitq | nop;  nop | mulq.xyzw vf5, vf1
#   sq.xyzw vf4, 7(vi2) | nop;  iaddi vi1, vi1, -1 | nop; two nops;  sq.xyzw vf5, 11(vi2) | nop
#   ibne vi1, vi0, loop | nop; nop | nop;  isw.x vi4, 16(vi0) | nop [E];  nop | nop
DATA ArVu0KernelProgram, 0x900
        .word   0x10010004, 0x000002FF, 0x01EA0004, 0x000002FF, 0x10020000, 0x000002FF
        .word   0x10040000, 0x000002FF, 0x81E1137C, 0x000002FF, 0x8000033C, 0x000002FF
        .word   0x8000033C, 0x000002FF, 0x8000033C, 0x000002FF, 0x808A0BBC, 0x01EA0898
        .word   0x8000033C, 0x01EA10C7, 0x8000033C, 0x000002FF, 0x8000033C, 0x000002FF
        .word   0x8000033C, 0x000002FF, 0x2C030002, 0x000002FF, 0x80032130, 0x000002FF
        .word   0x81E41B3D, 0x000002FF, 0x800003BF, 0x000002FF, 0x8000033C, 0x01E0095C
        .word   0x03E22007, 0x000002FF, 0x80010FF2, 0x000002FF, 0x8000033C, 0x000002FF
        .word   0x8000033C, 0x000002FF, 0x03E2280B, 0x000002FF, 0x520107EC, 0x000002FF
        .word   0x8000033C, 0x000002FF, 0x0B040010, 0x400002FF, 0x8000033C, 0x000002FF
END ArVu0KernelProgram

# Four input vectors, then the constants (2, 4, -1, 0.5).
DATA ArVu0KernelInputs, 0xA00
        .float  1.0, -2.0, 3.0, 4.0
        .float  -1.0, -1.0, -1.0, -1.0
        .float  0.25, 0.5, 8.0, -16.0
        .float  10.0, 20.0, 30.0, 40.0
        .float  2.0, 4.0, -1.0, 0.5
END ArVu0KernelInputs

# MR32 of (2 x in - 0.5) per input, then in x (in.x / 4), then twice the number of SUB results
# with a negative lane.
DATA ArVu0KernelResults, 0xA80
        .word   0xC0900000, 0x40B00000, 0x40F00000, 0x3FC00000
        .word   0xC0200000, 0xC0200000, 0xC0200000, 0xC0200000
        .word   0x3F000000, 0x41780000, 0xC2020000, 0x00000000
        .word   0x421E0000, 0x426E0000, 0x429F0000, 0x419C0000
        .word   0x3E800000, 0xBF000000, 0x3F400000, 0x3F800000
        .word   0x3E800000, 0x3E800000, 0x3E800000, 0x3E800000
        .word   0x3C800000, 0x3D000000, 0x3F000000, 0xBF800000
        .word   0x41C80000, 0x42480000, 0x42960000, 0x42C80000
        .word   6
END ArVu0KernelResults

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
