/* A flat .COM image: one segment, loaded at offset 100h. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
  . = 0x100;
  .text : { *(.text.start) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
  __bss_start = .;
  .bss : { *(.bss .bss.* COMMON) }
  __bss_end = .;
  /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) }
}

/* Nothing may need running before dosMain: the start-up runs no constructors. */
ASSERT(SIZEOF(.init_array) == 0, "static constructors are not run in SIGCLK.COM")
/* Code, data and a stack of at least 8 KB in the one 64 KB segment. */
ASSERT(__bss_end < 0xE000, "SIGCLK.COM leaves no room for its stack")
