package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

t.case("the host loaded the module and its three functions are there", function()
  for _, name in ipairs({ "zovur_exists", "zovur_getFileInfo", "zovur_version" }) do
    t.eq(type(_G[name]), "function", name)
  end
end)

t.case("loading again registers the functions again and gives no results", function()
  zovur_exists = nil
  zovur_getFileInfo = nil
  zovur_version = nil
  local open = assert(package.loadlib(qvhost.modulePath, "luaopen_zovur"))
  t.results(t.pack(open()))
  t.results(t.pack(zovur_version()), "0.2.0")
  t.touch("again.txt")
  t.results(t.pack(zovur_exists("again.txt")), true)
  os.remove("again.txt")
end)

t.case("a second copy from another folder loads beside the first, and both answer", function()
  local first = { exists = zovur_exists, info = zovur_getFileInfo }
  local separator = qvhost.platform == "windows" and "\\" or "/"
  local folder = qvhost.currentDirectory() .. separator .. "second"
  -- Left from an earlier run, the folder is simply there.
  os.execute('mkdir "' .. folder .. '"' .. (separator == "/" and " 2>/dev/null" or " 2>nul"))
  local copy = folder .. separator .. qvhost.modulePath:match("[^/\\]+$")
  local from = assert(io.open(qvhost.modulePath, "rb"))
  local to = assert(io.open(copy, "wb"))
  to:write(from:read("*a"))
  from:close()
  to:close()
  local open = assert(package.loadlib(copy, "luaopen_zovur"))
  t.results(t.pack(open()))
  t.touch("both.txt")
  qvhost.addEntry("qva", "both.bin", "BOTH.BIN", 1, 2)
  for _, copyOf in ipairs({ first, { exists = zovur_exists, info = zovur_getFileInfo } }) do
    t.results(t.pack(copyOf.exists("both.txt")), true)
    t.results(t.pack(copyOf.info("both.bin")), "BOTH.BIN", 1, 2)
    t.results(t.pack(copyOf.info("both.bin", "qv2")))
  end
  qvhost.clearEntries()
  os.remove("both.txt")
  local maps = qvhost.platform == "linux" and assert(io.open("/proc/self/maps"))
  if maps then
    local mapped = maps:read("*a")
    maps:close()
    t.eq(mapped:find(copy, 1, true) ~= nil, true, "the copy is mapped")
    t.eq(mapped:find(qvhost.modulePath, 1, true) ~= nil, true, "the first is still mapped")
  end
end)

-- Linux lists what the process has mapped: a host variant's bridge must be the one beside it,
-- on that host's Lua, or the module would run on another Lua's bridge.
local maps = qvhost.platform == "linux" and io.open("/proc/self/maps")
if maps then
  t.case("the process holds one Lua and one bridge, the one beside the host", function()
    local seen, luas, bridges, hostDir = {}, {}, {}, nil
    for line in maps:lines() do
      -- address, permissions, offset, device, inode, then the path to the line's end, so
      -- that a folder name may hold spaces and any letter
      local path = line:match("^%S+%s+%S+%s+%S+%s+%S+%s+%S+%s+(/.*)$")
      local dir, file = (path or ""):match("^(.*)/([^/]+)$")
      if file and not seen[dir .. "/" .. file] then
        seen[dir .. "/" .. file] = true
        if file:match("^libqvlua%.") then
          bridges[#bridges + 1] = dir
        elseif file:match("^liblua") then
          luas[#luas + 1] = file
        elseif file:match("^qvhost") then
          hostDir = dir
        end
      end
    end
    maps:close()
    t.eq(#luas, 1, "Lua libraries (" .. table.concat(luas, " ") .. ")")
    t.eq(#bridges, 1, "bridges (" .. table.concat(bridges, " ") .. ")")
    t.eq(bridges[1], hostDir, "the bridge's folder")
  end)
end

t.finish()
