package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

-- Names as host text on this host: UTF-8 on Linux, the ANSI code page on Windows.
local cp = qvhost.codePage()
local names = {
  [65001] = { "caf\195\169.txt", "\227\130\171\227\130\191\227\130\171\227\131\138.txt" },
  [1252] = { "caf\233.txt" },
  [932] = { "\131\74\131\94\131\74\131\105.txt" },
}

t.case("non-ASCII loose names are found and given back byte for byte", function()
  for _, name in ipairs(names[cp] or {}) do
    t.touch(name)
    t.results(t.pack(zovur_exists(name)), true)
    t.results(t.pack(zovur_exists(name, "raw")), true)
    t.results(t.pack(zovur_getFileInfo(name)), name, 0, 0)
    os.remove(name)
    t.results(t.pack(zovur_exists(name)), false)
  end
end)

t.finish()
