// The Le Mans Ultimate plug-in DLL's bytes, copied in by the assembler from RT_LMU_PLUGIN_DLL (its path
// at build time) into the read-only data section RT_IMAGE_SECTION names (the directive differs between
// ELF and PE/COFF; CMake picks it). This file holds nothing else: PE/COFF has no way back to the
// previous section (no .pushsection/.popsection), so the assembly is left in the data section and no
// code may follow it here.
#define RT_IMAGE_STR2(x) #x
#define RT_IMAGE_STR(x) RT_IMAGE_STR2(x)
// C names carry the target's label prefix (none on x86-64, "_" on 32-bit Windows).
#define RT_IMAGE_LABEL(name) RT_IMAGE_STR(__USER_LABEL_PREFIX__) #name

__asm__(RT_IMAGE_SECTION
        "\n"
        ".globl " RT_IMAGE_LABEL(rt_lmu_plugin_image_begin) "\n"
        ".globl " RT_IMAGE_LABEL(rt_lmu_plugin_image_end) "\n"
        ".balign 16\n"
        RT_IMAGE_LABEL(rt_lmu_plugin_image_begin) ":\n"
        ".incbin \"" RT_LMU_PLUGIN_DLL "\"\n"
        RT_IMAGE_LABEL(rt_lmu_plugin_image_end) ":\n");
