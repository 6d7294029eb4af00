package.path = arg[1] .. "/?.lua;" .. package.path
local t = require "testlib"

t.case("version answers one string whatever its arguments", function()
  t.results(t.pack(zovur_version()), "0.2.0")
  t.results(t.pack(zovur_version(1, 2, 3)), "0.2.0")
  t.results(t.pack(zovur_version(nil, {}, true)), "0.2.0")
end)

t.case("the text is the version the build was given", function()
  local project = os.getenv("ZOVUR_VERSION")
  if not t.eq(type(project), "string", "ZOVUR_VERSION from the test's environment") then return end
  t.results(t.pack(zovur_version()), project)
end)

t.case("version needs no binding: no archive entry point is asked", function()
  zovur_version()
  t.eq(#qvhost.takeCalls(), 0, "entry point calls")
end)

t.finish()
