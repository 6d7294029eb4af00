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

t.finish()
