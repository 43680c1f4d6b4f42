# Warnings for the project's own targets; QUILLORA_WERROR turns them into errors
# (on in every preset, so CI and developers see the same thing).
option(QUILLORA_WERROR "Treat compiler warnings as errors" OFF)

add_library(quillora_warnings INTERFACE)
target_compile_options(quillora_warnings INTERFACE -Wall -Wextra -Wno-shadow
                                                    -Wno-missing-field-initializers)
if(QUILLORA_WERROR)
  target_compile_options(quillora_warnings INTERFACE -Werror)
endif()
