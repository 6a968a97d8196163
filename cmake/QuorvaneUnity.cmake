# Unity builds of our own: the sources of a target compiled several to a unit. CMake's built-in
# unity files name each source by its absolute path, which makes every unit a ccache miss in a
# clone in another folder; these name them from the source root, found through -I<root>.

# qv_unity(target sources...): replaces the C++ sources of the target that lie below the source
# root by units of QV_UNITY_BATCH files each; other sources stay as they are.
function(qv_unity target)
  set(_units)
  set(_content "")
  set(_count 0)
  set(_index 0)
  foreach(_src ${ARGN})
    get_filename_component(_abs "${_src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    file(RELATIVE_PATH _rel "${CMAKE_SOURCE_DIR}" "${_abs}")
    get_source_file_property(_defs "${_src}" COMPILE_DEFINITIONS)
    get_source_file_property(_opts "${_src}" COMPILE_OPTIONS)
    get_source_file_property(_skip "${_src}" SKIP_UNITY_BUILD_INCLUDE)
    # A file with flags of its own, one marked to stay apart, or one the build generates (it has
    # no rule that a unit would wait for) is compiled alone.
    string(FIND "${_abs}" "${CMAKE_BINARY_DIR}/" _in_build)
    if(NOT _abs MATCHES "\\.cpp$" OR _rel MATCHES "^\\.\\./" OR _in_build EQUAL 0 OR _defs OR _opts OR _skip)
      target_sources(${target} PRIVATE "${_src}")
      continue()
    endif()
    string(APPEND _content "#include \"${_rel}\"\n")
    math(EXPR _count "${_count} + 1")
    if(_count EQUAL QV_UNITY_BATCH)
      _qv_unity_write(${target} ${_index} "${_content}" _unit)
      list(APPEND _units ${_unit})
      set(_content "")
      set(_count 0)
      math(EXPR _index "${_index} + 1")
    endif()
  endforeach()
  if(_count GREATER 0)
    _qv_unity_write(${target} ${_index} "${_content}" _unit)
    list(APPEND _units ${_unit})
  endif()
  target_sources(${target} PRIVATE ${_units})
endfunction()

function(_qv_unity_write target index content out)
  set(_path "${CMAKE_CURRENT_BINARY_DIR}/unity/${target}_${index}.cpp")
  # Written only when the list changes, so a configure run rebuilds nothing.
  file(CONFIGURE OUTPUT "${_path}" CONTENT "${content}")
  set(${out} "${_path}" PARENT_SCOPE)
endfunction()
