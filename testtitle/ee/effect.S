# PC effects range: one GIF packet that paints a sprite of even colours into the displayed frame
# and then asks, through the GS model's effect registers, for effect 240 with its colour factors
# at one half over a rectangle inside the sprite. Only a renderer that runs PC effects changes the
# picture; the software GS keeps the sprite as painted. The hand-written translation in
# testtitle/effect_functions.cpp uses the same addresses (0x00168000 + offset).

#include "title.inc"

        CODE_SECTION effect

# Starts the GIF channel on FxPacket and waits (at most 10000 reads of D2_CHCR) for it to end.
FUNCTION FxDemo, 0x000
        lui     $t0, 0x1000             # the GIF channel: D2_CHCR, D2_MADR, D2_QWC
        ori     $t0, $t0, 0xA000
        lui     $t1, %hi(FxPacket)
        addiu   $t1, $t1, %lo(FxPacket)
        sw      $t1, 0x10($t0)
        li      $t1, 20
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
2:      jr      $ra
        nop
END FxDemo

# A+D: the value, then the register id. The GS range's drawing registers stay as it left them
# (context 1 on the frame at block 0, no depth writes, no tests).
DATA FxPacket, 0x100
        .dword  0x1000000000008013, 0xE         # A+D, 19 registers, end of packet
        .dword  0x0000000000000006, 0x00        # PRIM: sprite, flat, no blending
        .dword  0x3F80000080C04080, 0x01        # RGBAQ: 0x80, 0x40, 0xC0, alpha 0x80
        .dword  0x0000000016802300, 0x05        # XYZ2: (560, 360)
        .dword  0x000000001A802700, 0x05        # XYZ2: (624, 424)
        .dword  0x00000000000A0000, 0x70        # the target: FBP 0, FBW 10, PSMCT32
        .dword  0x0000000000000000, 0x71        # no depth buffer
        .dword  0x0198026001780240, 0x72        # the rectangle (576, 376)-(608, 408)
        .dword  0x3F0000003F000000, 0x73        # p0, p1: 0.5
        .dword  0x000000003F000000, 0x74        # p2: 0.5, p3: 0
        .dword  0x0000000000000000, 0x75
        .dword  0x0000000000000000, 0x76
        .dword  0x0000000000000000, 0x77
        .dword  0x0000000000000000, 0x78
        .dword  0x0000000000000000, 0x79
        .dword  0x0000000000000000, 0x7A
        .dword  0x0000000000000000, 0x7B
        .dword  0x0000000000000000, 0x7C
        .dword  0x0000000000000000, 0x7D
        .dword  0x00000000000000F0, 0x7E        # effect 240
END FxPacket
