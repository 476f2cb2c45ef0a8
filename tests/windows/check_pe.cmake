# Checks a Windows module with the build machine's objdump:
#   EXPORTS_DEF  the export table must hold exactly the names and ordinals of
#                this .def file and nothing else (optional);
#   ALLOWED      the only DLLs it may import besides Windows' own;
#   REQUIRED     DLLs it must import (optional).
# cmake -DOBJDUMP=... -DMODULE=... [-DEXPORTS_DEF=...] [-DALLOWED=a.dll;b.dll] [-DREQUIRED=...] -P check_pe.cmake
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND ${OBJDUMP} -p ${MODULE}
  OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${MODULE} failed: ${err}")
endif()
get_filename_component(module_name ${MODULE} NAME)
string(REPLACE "\n" ";" lines "${dump}")
set(failures "")

if(EXPORTS_DEF)
  # Expected: "  NAME @ORDINAL" lines of the .def file.
  file(STRINGS ${EXPORTS_DEF} def_lines)
  set(expected "")
  foreach(line IN LISTS def_lines)
    if(line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+@([0-9]+)[ \t]*$")
      list(APPEND expected "${CMAKE_MATCH_2} ${CMAKE_MATCH_1}")
    elseif(NOT line MATCHES "^(LIBRARY|EXPORTS)" AND NOT line MATCHES "^[ \t]*(;.*)?$")
      list(APPEND failures "unexpected line in ${EXPORTS_DEF}: '${line}'")
    endif()
  endforeach()

  if(NOT dump MATCHES "Ordinal Base[ \t]+([0-9]+)")
    message(FATAL_ERROR "${module_name} has no export table")
  endif()
  set(base ${CMAKE_MATCH_1})
  # Every slot of the address table, named or not, is an export.
  if(NOT dump MATCHES "Export Address Table[ \t]+([0-9a-fA-F]+)")
    message(FATAL_ERROR "${module_name}: no export address table count")
  endif()
  math(EXPR slots "0x${CMAKE_MATCH_1}")

  # Actual: the "[Ordinal/Name Pointer] Table" lines "[  n] NAME", where n is
  # the ordinal minus the base.
  set(actual "")
  set(in_names FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^\\[Ordinal/Name Pointer\\] Table")
      set(in_names TRUE)
    elseif(in_names AND line MATCHES "^[ \t]+\\[ *([0-9]+)\\] (.+)$")
      math(EXPR ordinal "${CMAKE_MATCH_1} + ${base}")
      list(APPEND actual "${ordinal} ${CMAKE_MATCH_2}")
    elseif(in_names)
      set(in_names FALSE)
    endif()
  endforeach()

  list(LENGTH expected n_expected)
  if(n_expected EQUAL 0)
    list(APPEND failures "no exports found in ${EXPORTS_DEF}")
  endif()
  foreach(entry IN LISTS expected)
    if(NOT entry IN_LIST actual)
      list(APPEND failures "missing export (ordinal name): ${entry}")
    endif()
  endforeach()
  foreach(entry IN LISTS actual)
    if(NOT entry IN_LIST expected)
      list(APPEND failures "unexpected export (ordinal name): ${entry}")
    endif()
  endforeach()
  if(NOT slots EQUAL n_expected)
    list(APPEND failures "export address table has ${slots} entries, expected ${n_expected}")
  endif()
endif()

# Imports: Windows' own DLLs (the C runtime msvcrt.dll ships with every
# Windows) plus the ones allowed by the caller. No compiler runtime
# (libgcc, libstdc++, libwinpthread) and no OpenSSL DLL.
set(system_dlls advapi32.dll bcrypt.dll crypt32.dll gdi32.dll kernel32.dll msvcrt.dll
                ntdll.dll user32.dll ws2_32.dll)
foreach(dll IN LISTS ALLOWED)
  string(TOLOWER "${dll}" dll)
  list(APPEND system_dlls "${dll}")
endforeach()
set(imports "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" dll)
    list(APPEND imports "${dll}")
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST system_dlls)
      list(APPEND failures "imports ${dll}, which is not a Windows system DLL")
    endif()
  endif()
endforeach()

foreach(dll IN LISTS REQUIRED)
  set(found FALSE)
  foreach(imported IN LISTS imports)
    string(TOLOWER "${imported}" a)
    string(TOLOWER "${dll}" b)
    if(a STREQUAL b)
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    list(APPEND failures "does not import ${dll}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "${module_name}:\n  ${text}")
endif()
list(JOIN imports ", " import_text)
message(STATUS "${module_name}: exports as declared; imports ${import_text}")
