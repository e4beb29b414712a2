# The modules of the program and which modules each may use: the layering,
# stated once. The build links each module's target to the modules named
# here and nothing else; tests/layering checks every #include of src/, apps/
# and tools/ against the same table (run: cmake -P tests/layering/check.cmake).
#
# A module is a folder: src/<name>/ (src/platform/ holds the contract
# headers, its linux/ and win32/ subfolders the two implementations),
# apps/quillmere/<os>/ for the window front ends, tools/<name>/ for the tools.
# A module may always use its own headers. Uses are transitive: a module may
# use what the modules it uses may use.

set(QM_MODULE_DIR_base            src/base)
set(QM_MODULE_DIR_platform        src/platform)
set(QM_MODULE_DIR_platform_linux  src/platform/linux)
set(QM_MODULE_DIR_platform_win32  src/platform/win32)
set(QM_MODULE_DIR_core            src/core)
set(QM_MODULE_DIR_moderation      src/moderation)
set(QM_MODULE_DIR_intake          src/intake)
set(QM_MODULE_DIR_settings        src/settings)
set(QM_MODULE_DIR_render          src/render)
set(QM_MODULE_DIR_service         src/service)
set(QM_MODULE_DIR_sources         src/sources)
set(QM_MODULE_DIR_shell           src/shell)
set(QM_MODULE_DIR_front_linux     apps/quillmere/linux)
set(QM_MODULE_DIR_front_win32     apps/quillmere/win32)
set(QM_MODULE_DIR_cli             tools/quillmere-cli)
set(QM_MODULE_DIR_service_tool    tools/quillmere-service)

# Plain types and the UTF-8/UTF-16 code: used by everything, uses nothing.
set(QM_MODULE_USES_base)
# What the program needs of the operating system, one header per service.
set(QM_MODULE_USES_platform        base)
set(QM_MODULE_USES_platform_linux  platform)
set(QM_MODULE_USES_platform_win32  platform)
# The shared display record, the post ring, the clock.
set(QM_MODULE_USES_core            platform)
# What may be shown: NG words and expressions, blocked authors, the rate limit.
set(QM_MODULE_USES_moderation      core)
# Stream lines into ring entries.
set(QM_MODULE_USES_intake          core moderation)
# The settings record and its file.
set(QM_MODULE_USES_settings        platform)
# Layouts, composer, rasteriser, the frame's surface.
set(QM_MODULE_USES_render          core)
# Authorisation, OAuth, the stream and post workers.
set(QM_MODULE_USES_service         intake settings)
# The sources beside the classic service (Mastodon): their stream workers,
# posts and authorisation, over the service's HTTP and post worker.
set(QM_MODULE_USES_sources         service)
# The application: handlers, dialogs' logic, menus, timers, the input box.
set(QM_MODULE_USES_shell           service sources render)
# The window front ends drive the shell.
set(QM_MODULE_USES_front_linux     shell)
set(QM_MODULE_USES_front_win32     shell)
# The command-line tool uses the portable program, no front end.
set(QM_MODULE_USES_cli             shell)
# The bundled service stands beside the program and shares no code with it.
set(QM_MODULE_USES_service_tool)

set(QM_MODULES base platform platform_linux platform_win32 core moderation intake settings
    render service sources shell front_linux front_win32 cli service_tool)

# Only these may include the operating system's window, font, network and
# crypto headers (X11, GTK, FreeType, fontconfig, curl, OpenSSL, Boost,
# Windows).
set(QM_SYSTEM_HEADER_MODULES platform_linux platform_win32 front_linux front_win32
    service_tool)
set(QM_SYSTEM_HEADER_REGEX
    "^(X11/|gtk/|gdk/|glib|gio/|libayatana-appindicator/|ft2build\\.h|freetype/|fontconfig/|hb\\.h|hb-ft\\.h|fribidi\\.h|usp10\\.h|curl/|openssl/|png\\.h|windows\\.h|windowsx\\.h|wininet\\.h|wincrypt\\.h|shellapi\\.h|commctrl\\.h|mmsystem\\.h|imm\\.h|dwmapi\\.h|tlhelp32\\.h|ntsecapi\\.h|httplib\\.h|libsecret/|wincred\\.h|boost/|winhttp\\.h|dwrite(_[0-9])?\\.h)")

# Every module `m` may use: QM_MODULE_ALLOWED_<m>, itself included.
foreach(m IN LISTS QM_MODULES)
  set(allowed ${m})
  set(todo ${QM_MODULE_USES_${m}})
  while(todo)
    list(POP_FRONT todo u)
    if(NOT u IN_LIST allowed)
      list(APPEND allowed ${u})
      list(APPEND todo ${QM_MODULE_USES_${u}})
    endif()
  endwhile()
  set(QM_MODULE_ALLOWED_${m} ${allowed})
endforeach()
