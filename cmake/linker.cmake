# The linker. The build links some seventy programs, most of them tests carrying debug
# information; GNU ld spends a good share of a build's time on them, mold a small part of it.
# mold is used where it is installed (scripts/setup.sh installs it); -DORTA_USE_MOLD=OFF keeps the
# compiler's default linker.
find_program(ORTA_MOLD_PROGRAM mold)
set(ORTA_USE_MOLD_DEFAULT OFF)
if(ORTA_MOLD_PROGRAM)
  set(ORTA_USE_MOLD_DEFAULT ON)
endif()
option(ORTA_USE_MOLD "Link with mold" ${ORTA_USE_MOLD_DEFAULT})
if(ORTA_USE_MOLD)
  if(NOT ORTA_MOLD_PROGRAM)
    message(FATAL_ERROR "ORTA_USE_MOLD is ON but mold is not installed (scripts/setup.sh installs it)")
  endif()
  add_link_options(-fuse-ld=mold)
endif()
