#include "client/gl_renderer.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "client/gl.h"
#include "client/mesh_data.h"
#include "client/texture_data.h"

namespace kh::client {
namespace {

// iM0 to iM3 are the model matrix's columns, while iT0 to iT2 are rows of the texture transform,
// hence the transpose. Normals go through the inverse transpose, so uneven scaling keeps them
// perpendicular to their surface. uInflate is in pixels: clip space spans 2 units across the
// viewport, and the factor w cancels the later perspective divide. With 3 pixels and a width of
// 1200 the shift is 3 * 2 / 1200 = 0.005, again 3 pixels on screen. A normal pointing straight
// along the view has no screen direction and stays put.
const char* kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 aPos;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec4 iM0;
layout(location = 3) in vec4 iM1;
layout(location = 4) in vec4 iM2;
layout(location = 5) in vec4 iM3;
layout(location = 6) in vec4 iT0;
layout(location = 7) in vec4 iT1;
layout(location = 8) in vec4 iT2;
layout(location = 9) in vec4 iAlbedo;
layout(location = 10) in vec4 iEmission;
layout(location = 11) in vec4 iParams;
uniform mat4 uViewProj;
uniform mat4 uShadowVP;
uniform float uInflate;
uniform vec2 uViewport;
out vec3 vWorld;
out vec3 vNormal;
out vec3 vTexPos;
out vec3 vTexNormal;
out vec4 vShadow;
flat out vec4 vAlbedo;
flat out vec4 vEmission;
flat out vec4 vParams;
void main() {
  mat4 model = mat4(iM0, iM1, iM2, iM3);
  vec4 world = model * vec4(aPos, 1.0);
  vNormal = normalize(transpose(inverse(mat3(model))) * aNormal);
  mat4 tex = transpose(mat4(iT0, iT1, iT2, vec4(0.0, 0.0, 0.0, 1.0)));
  vTexPos = (tex * vec4(aPos, 1.0)).xyz;
  vTexNormal = transpose(inverse(mat3(tex))) * aNormal;
  vWorld = world.xyz;
  vShadow = uShadowVP * world;
  vAlbedo = iAlbedo;
  vEmission = iEmission;
  vParams = iParams;
  gl_Position = uViewProj * world;
  if (uInflate > 0.0) {
    vec4 clipNormal = uViewProj * vec4(vNormal, 0.0);
    vec2 dir = length(clipNormal.xy) > 1e-5 ? normalize(clipNormal.xy) : vec2(0.0);
    gl_Position.xy += dir * uInflate * 2.0 / uViewport * gl_Position.w;
  }
}
)";

// uMode 2 is for passes that need no colour, 1 paints uFlatColor, and other values light the
// surface. Spare components carry data: vAlbedo.a the highlight strength, vEmission.a the pattern
// layer, vParams.x the pattern's repeat. The pattern is projected along the axis the normal
// follows most, so meshes need no texture coordinates. Points outside the shadow map count as lit.
// Both falloffs reach zero at the range, so skipping lights beyond it leaves no edge. The final
// curve maps linear 1 to 0.625 and 2 to 1, where the clamp takes over.
const char* kFragmentShader = R"(#version 330 core
in vec3 vWorld;
in vec3 vNormal;
in vec3 vTexPos;
in vec3 vTexNormal;
in vec4 vShadow;
flat in vec4 vAlbedo;
flat in vec4 vEmission;
flat in vec4 vParams;
uniform sampler2DArray uPatterns;
uniform sampler2DShadow uShadowMap;
uniform vec3 uEye;
uniform vec3 uAmbient;
uniform vec3 uFogColor;
uniform float uFogDensity;
uniform float uLightScale;
uniform int uPointCount;
uniform vec4 uPointPos[8];
uniform vec3 uPointColor[8];
uniform int uSpotCount;
uniform vec4 uSpotPos[4];
uniform vec4 uSpotDir[4];
uniform vec4 uSpotColor[4];
uniform int uShadowed;
uniform int uDirOn;
uniform vec3 uDirDir;
uniform vec3 uDirColor;
uniform int uMode;
uniform vec4 uFlatColor;
out vec4 fragColor;

float falloff(float d, float range) {
  float k = clamp(1.0 - (d * d) / (range * range), 0.0, 1.0);
  return k * k / (1.0 + d * d * 0.35);
}

// A spot light throws its light far (a flashlight lights a room's far wall).
float spotFalloff(float d, float range) {
  float k = clamp(1.0 - (d * d) / (range * range), 0.0, 1.0);
  return k * k / (1.0 + d * d * 0.06);
}

float shadowAt(vec3 n, vec3 toLight) {
  vec3 p = vShadow.xyz / vShadow.w * 0.5 + 0.5;
  if (p.x <= 0.0 || p.x >= 1.0 || p.y <= 0.0 || p.y >= 1.0 || p.z >= 1.0) return 1.0;
  float slope = 1.0 - clamp(dot(n, toLight), 0.0, 1.0);
  float bias = 0.0008 + 0.004 * slope;
  vec2 texel = 1.0 / vec2(textureSize(uShadowMap, 0));
  float sum = 0.0;
  for (int x = -1; x <= 1; ++x)
    for (int y = -1; y <= 1; ++y)
      sum += texture(uShadowMap, vec3(p.xy + vec2(x, y) * texel, p.z - bias));
  return sum / 9.0;
}

vec3 light(vec3 n, vec3 v, vec3 l, vec3 radiance, float specular) {
  float diffuse = max(dot(n, l), 0.0);
  vec3 h = normalize(l + v);
  float highlight = pow(max(dot(n, h), 0.0), 32.0) * specular * diffuse;
  return radiance * (diffuse * vAlbedo.rgb + vec3(highlight));
}

void main() {
  if (uMode == 2) { fragColor = vec4(0.0); return; }
  if (uMode == 1) { fragColor = uFlatColor; return; }
  vec3 tn = abs(vTexNormal);
  vec2 uv = tn.y >= tn.x && tn.y >= tn.z ? vTexPos.xz : (tn.x >= tn.z ? vTexPos.zy : vTexPos.xy);
  vec3 pattern = texture(uPatterns, vec3(uv * vParams.x, vEmission.a)).rgb;
  vec3 albedo = vAlbedo.rgb * pattern;
  vec3 n = normalize(vNormal);
  vec3 toEye = uEye - vWorld;
  float dist = length(toEye);
  vec3 v = toEye / max(dist, 1e-4);
  if (dot(n, v) < 0.0) n = -n;
  vec3 color = uAmbient * albedo;
  for (int i = 0; i < uPointCount; ++i) {
    vec3 L = uPointPos[i].xyz - vWorld;
    float d = length(L);
    if (d >= uPointPos[i].w) continue;
    color += light(n, v, L / d, uPointColor[i] * uLightScale * falloff(d, uPointPos[i].w),
                   vAlbedo.a) * pattern;
  }
  for (int i = 0; i < uSpotCount; ++i) {
    vec3 L = uSpotPos[i].xyz - vWorld;
    float d = length(L);
    if (d >= uSpotPos[i].w) continue;
    vec3 l = L / d;
    float cone = smoothstep(uSpotDir[i].w, uSpotColor[i].w, dot(-l, uSpotDir[i].xyz));
    if (cone <= 0.0) continue;
    float shadow = (i == 0 && uShadowed == 1) ? shadowAt(n, l) : 1.0;
    color += light(n, v, l, uSpotColor[i].rgb * uLightScale * spotFalloff(d, uSpotPos[i].w) * cone *
                   shadow, vAlbedo.a) * pattern;
  }
  if (uDirOn == 1) color += light(n, v, -uDirDir, uDirColor, vAlbedo.a) * pattern;
  color += vEmission.rgb;
  float fog = exp(-pow(dist * uFogDensity, 2.0));
  color = mix(uFogColor, color, fog);
  // Bright spots roll off instead of clipping; then to the screen's sRGB.
  color = color * (1.0 + color / 4.0) / (1.0 + color);
  fragColor = vec4(pow(clamp(color, 0.0, 1.0), vec3(1.0 / 2.2)), 1.0);
}
)";

// Returns 0 with the compiler's log in error on failure, after deleting the shader. On success the
// caller owns the shader.
unsigned compile(GLenum type, const char* source, std::string& error) {
  GLuint shader = glCreateShader(type);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048];
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    error = std::string("a shader did not compile: ") + log;
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// The names start at 0, so a target that was never created deletes nothing. The GL context still
// has to be current here.
RenderTarget::~RenderTarget() {
  if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
  if (color_) glDeleteRenderbuffers(1, &color_);
  if (depth_) glDeleteRenderbuffers(1, &depth_);
}

// On failure the objects made so far stay in the members for the destructor to release. Either way
// framebuffer 0 is bound on return, so call bind() before drawing into the target.
bool RenderTarget::create(int width, int height, std::string& error) {
  width_ = width;
  height_ = height;
  glGenFramebuffers(1, &framebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  glGenRenderbuffers(1, &color_);
  glBindRenderbuffer(GL_RENDERBUFFER, color_);
  glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, color_);
  glGenRenderbuffers(1, &depth_);
  glBindRenderbuffer(GL_RENDERBUFFER, depth_);
  // The stencil part is needed by the outline pass of GlRenderer::render.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth_);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete)
    error = "the off-screen target of " + std::to_string(width) + " x " + std::to_string(height) +
            " is not supported";
  return complete;
}

void RenderTarget::bind() const {
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
}

// OpenGL returns the bottom row first, so the rows are copied in reverse: with a height of 3,
// output row 0 comes from source row 2. The target stays bound for reading afterwards.
Image RenderTarget::read() const {
  Image image;
  image.width = width_;
  image.height = height_;
  std::vector<std::uint8_t> bottomUp(static_cast<std::size_t>(width_) * height_ * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
  // Rows arrive without padding, as the row size of width * 4 bytes below assumes.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  image.rgba.resize(bottomUp.size());
  const std::size_t row = static_cast<std::size_t>(width_) * 4;
  for (int y = 0; y < height_; ++y)
    std::copy_n(bottomUp.data() + static_cast<std::size_t>(height_ - 1 - y) * row, row,
                image.rgba.data() + static_cast<std::size_t>(y) * row);
  return image;
}

// glDeleteBuffers skips zeros, so mesh kinds that init never reached need no check of their own.
// The context has to be current.
GlRenderer::~GlRenderer() {
  for (auto& m : meshes_) {
    if (m.vao) glDeleteVertexArrays(1, &m.vao);
    GLuint buffers[3] = {m.vertices, m.indices, m.instances};
    glDeleteBuffers(3, buffers);
  }
  if (patterns_) glDeleteTextures(1, &patterns_);
  if (shadowDepth_) glDeleteTextures(1, &shadowDepth_);
  if (shadowFramebuffer_) glDeleteFramebuffers(1, &shadowFramebuffer_);
  if (program_) glDeleteProgram(program_);
}

// Needs a current context. On false, error holds the reason and the renderer must not draw; the
// destructor releases what the members already hold.
bool GlRenderer::init(std::string& error) {
  const unsigned vs = compile(GL_VERTEX_SHADER, kVertexShader, error);
  if (!vs) return false;
  const unsigned fs = compile(GL_FRAGMENT_SHADER, kFragmentShader, error);
  if (!fs) return false;
  program_ = glCreateProgram();
  glAttachShader(program_, vs);
  glAttachShader(program_, fs);
  glLinkProgram(program_);
  // An attached shader is merely marked here and lives on until the program is deleted.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint linked = 0;
  glGetProgramiv(program_, GL_LINK_STATUS, &linked);
  if (!linked) {
    char log[2048];
    glGetProgramInfoLog(program_, sizeof log, nullptr, log);
    error = std::string("the shaders did not link: ") + log;
    return false;
  }
  auto loc = [&](const char* name) { return glGetUniformLocation(program_, name); };
  // The values fill Uniforms by position, so this list has to keep the declaration order of that
  // struct. A name the linker dropped gives -1, which the glUniform calls ignore.
  u_ = {loc("uViewProj"),   loc("uShadowVP"),   loc("uInflate"),  loc("uViewport"),
        loc("uEye"),        loc("uAmbient"),    loc("uFogColor"), loc("uFogDensity"),
        loc("uLightScale"), loc("uPointCount"), loc("uPointPos"), loc("uPointColor"),
        loc("uSpotCount"),  loc("uSpotPos"),    loc("uSpotDir"),  loc("uSpotColor"),
        loc("uShadowed"),   loc("uDirOn"),      loc("uDirDir"),   loc("uDirColor"),
        loc("uMode"),       loc("uFlatColor"),  loc("uPatterns"), loc("uShadowMap")};

  for (int k = 0; k < kMeshKindCount; ++k) {
    const MeshData data = buildMesh(static_cast<MeshKind>(k));
    MeshBuffers& m = meshes_[static_cast<std::size_t>(k)];
    glGenVertexArrays(1, &m.vao);
    // The vertex array records the attribute layout and the index buffer bound while it is
    // current. That is why drawLists can bind it and draw without repeating this setup.
    glBindVertexArray(m.vao);
    glGenBuffers(1, &m.vertices);
    glBindBuffer(GL_ARRAY_BUFFER, m.vertices);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.vertices.size() * sizeof(Vertex)),
                 data.vertices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex), nullptr);
    glEnableVertexAttribArray(1);
    // The normal follows the three position floats, 12 bytes into the vertex.
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(Vertex),
                          reinterpret_cast<void*>(3 * sizeof(float)));
    glGenBuffers(1, &m.indices);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, m.indices);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(data.indices.size() * sizeof(std::uint32_t)),
                 data.indices.data(), GL_STATIC_DRAW);
    m.indexCount = static_cast<int>(data.indices.size());
    glGenBuffers(1, &m.instances);
    glBindBuffer(GL_ARRAY_BUFFER, m.instances);
    // Ten vec4 attributes take locations 2 to 11, iM0 to iParams in the vertex shader, so Instance
    // has to begin with 40 floats in that order. For a = 4 this is location 6, iT0, at byte 64.
    for (int a = 0; a < 10; ++a) {
      glEnableVertexAttribArray(GLuint(2 + a));
      glVertexAttribPointer(GLuint(2 + a), 4, GL_FLOAT, GL_FALSE, sizeof(Instance),
                            reinterpret_cast<void*>(std::size_t(a) * 4 * sizeof(float)));
      // Divisor 1 advances the attribute once per instance instead of once per vertex.
      glVertexAttribDivisor(GLuint(2 + a), 1);
    }
  }
  // Unbinding keeps later calls from changing the last mesh's vertex array by accident.
  glBindVertexArray(0);

  glGenTextures(1, &patterns_);
  glBindTexture(GL_TEXTURE_2D_ARRAY, patterns_);
  // The sRGB format makes sampling return linear colour, which the lighting sums need. This call
  // just reserves the layers; the loop fills them, layer p holding pattern p, the index the shader
  // reads from vEmission.a.
  glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_SRGB8_ALPHA8, kTextureSize, kTextureSize, kPatternCount,
               0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  for (int p = 0; p < kPatternCount; ++p) {
    const auto texels = buildPattern(static_cast<Pattern>(p));
    glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, p, kTextureSize, kTextureSize, 1, GL_RGBA,
                    GL_UNSIGNED_BYTE, texels.data());
  }
  // Mipmaps are computed from level 0, so this has to come after the last layer is uploaded.
  glGenerateMipmap(GL_TEXTURE_2D_ARRAY);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  // Texture coordinates come from positions times a repeat factor and run past 1, so the pattern
  // has to tile.
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_S, GL_REPEAT);
  glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_WRAP_T, GL_REPEAT);

  glGenTextures(1, &shadowDepth_);
  glBindTexture(GL_TEXTURE_2D, shadowDepth_);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, look_.shadowMapSize, look_.shadowMapSize, 0,
               GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // sampler2DShadow needs compare mode: a lookup returns how far the given depth passes GL_LEQUAL
  // against the stored one, 1 meaning lit. shadowAt averages nine such lookups, so shadow edges
  // come out soft.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
  glGenFramebuffers(1, &shadowFramebuffer_);
  glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadowDepth_, 0);
  // This framebuffer has no colour attachment; with the draw or read buffer still naming one, it
  // would count as incomplete in OpenGL 3.3.
  glDrawBuffer(GL_NONE);
  glReadBuffer(GL_NONE);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) {
    error = "the shadow map target is not supported";
    return false;
  }
  return true;
}

// Issues one instanced draw for each mesh kind that has instances. The caller sets the program,
// uniforms and depth or stencil state first; this changes the vertex array and array buffer
// bindings.
void GlRenderer::drawLists(const InstanceLists& lists) {
  for (int k = 0; k < kMeshKindCount; ++k) {
    const auto& list = lists.byMesh[static_cast<std::size_t>(k)];
    if (list.empty()) continue;
    MeshBuffers& m = meshes_[static_cast<std::size_t>(k)];
    glBindVertexArray(m.vao);
    glBindBuffer(GL_ARRAY_BUFFER, m.instances);
    const auto bytes = GLsizeiptr(list.size() * sizeof(Instance));
    // A fresh store each time: the driver need not wait for the last frame's draws.
    if (list.size() > m.capacity) m.capacity = std::max<std::size_t>(list.size(), 64) * 2;
    // The store is reserved at full capacity even for a shorter list, and capacity never shrinks.
    // Starting from nothing, 10 instances reserve 128 and 100 reserve 200, so small growth keeps
    // the same size.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(m.capacity * sizeof(Instance)), nullptr,
                 GL_STREAM_DRAW);
    glBufferSubData(GL_ARRAY_BUFFER, 0, bytes, list.data());
    glDrawElementsInstanced(GL_TRIANGLES, m.indexCount, GL_UNSIGNED_INT, nullptr,
                            GLsizei(list.size()));
    ++drawCalls_;
  }
}

// Sets the lighting, fog and shadow inputs of the lit pass. The program has to be in use already;
// uViewProj, uInflate and uMode are left to the passes because they change within a frame.
void GlRenderer::setCommonUniforms(const FramePlan& plan, int width, int height) {
  glUniform3f(u_.eye, plan.eye.x, plan.eye.y, plan.eye.z);
  glUniform3f(u_.ambient, look_.ambient.x, look_.ambient.y, look_.ambient.z);
  glUniform3f(u_.fogColor, look_.fogColor.x, look_.fogColor.y, look_.fogColor.z);
  glUniform1f(u_.fogDensity, look_.fogDensity);
  glUniform1f(u_.lightScale, look_.lightScale);
  glUniform2f(u_.viewport, float(width), float(height));
  // Eight slots here match uPointPos[8] and uPointColor[8] in the shader, so kMaxPointLights must
  // not exceed 8. Lights beyond the maximum are ignored, which makes their order in the plan
  // matter.
  float pos[8 * 4], col[8 * 3];
  const int points = std::min<int>(int(plan.pointLights.size()), FramePlan::kMaxPointLights);
  for (int i = 0; i < points; ++i) {
    const PlannedLight& l = plan.pointLights[static_cast<std::size_t>(i)];
    pos[i * 4] = l.position.x, pos[i * 4 + 1] = l.position.y, pos[i * 4 + 2] = l.position.z;
    // The falloff divides by the squared range, so a range of zero is lifted to 0.01.
    pos[i * 4 + 3] = std::max(0.01f, l.range);
    col[i * 3] = l.color.x, col[i * 3 + 1] = l.color.y, col[i * 3 + 2] = l.color.z;
  }
  glUniform1i(u_.pointCount, points);
  // With no lights the old array values stay in the program, but the shader loops up to the count
  // and does not read them.
  if (points) {
    glUniform4fv(u_.pointPos, points, pos);
    glUniform3fv(u_.pointColor, points, col);
  }
  // Four slots of four floats, as in the shader, so kMaxSpotLights must not exceed 4.
  float spos[16], sdir[16], scol[16];
  const int spots = std::min<int>(int(plan.spotLights.size()), FramePlan::kMaxSpotLights);
  for (int i = 0; i < spots; ++i) {
    const PlannedLight& l = plan.spotLights[static_cast<std::size_t>(i)];
    spos[i * 4] = l.position.x, spos[i * 4 + 1] = l.position.y, spos[i * 4 + 2] = l.position.z;
    spos[i * 4 + 3] = std::max(0.01f, l.range);
    sdir[i * 4] = l.direction.x, sdir[i * 4 + 1] = l.direction.y, sdir[i * 4 + 2] = l.direction.z;
    // The cone's cosines travel in the spare fourth components, the outer one here and the inner
    // one with the colour. They are the edges of a smoothstep: with 0.8 outside and 0.9 inside, a
    // cosine of 0.85 gives half the light.
    sdir[i * 4 + 3] = l.cosOuter;
    scol[i * 4] = l.color.x, scol[i * 4 + 1] = l.color.y, scol[i * 4 + 2] = l.color.z;
    scol[i * 4 + 3] = l.cosInner;
  }
  glUniform1i(u_.spotCount, spots);
  if (spots) {
    glUniform4fv(u_.spotPos, spots, spos);
    glUniform4fv(u_.spotDir, spots, sdir);
    glUniform4fv(u_.spotColor, spots, scol);
  }
  // The shader applies the shadow map to spot 0 alone, so the light behind shadowViewProjection
  // has to come first in spotLights.
  glUniform1i(u_.shadowed, plan.shadowed ? 1 : 0);
  glUniform1i(u_.dirOn, plan.hasDirectional ? 1 : 0);
  // The direction is the way the light travels; the shader negates it to point towards the light.
  if (plan.hasDirectional) {
    const Vec3 d = plan.directional.direction, c = plan.directional.color;
    glUniform3f(u_.dirDir, d.x, d.y, d.z);
    glUniform3f(u_.dirColor, c.x, c.y, c.z);
  }
  // GL_FALSE means no transposing, since Mat4 already stores its columns one after another.
  glUniformMatrix4fv(u_.shadowVP, 1, GL_FALSE, plan.shadowViewProjection.data());
  // These are texture unit numbers and have to agree with the glActiveTexture calls in render.
  glUniform1i(u_.patterns, 0);
  glUniform1i(u_.shadowMap, 1);
}

void GlRenderer::render(const FramePlan& plan, int width, int height) {
  drawCalls_ = 0;
  GLint target = 0;
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &target);
  glUseProgram(program_);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glEnable(GL_CULL_FACE);
  glCullFace(GL_BACK);
  // The view mirrors z (see gfx_math.h), so outward faces come out clockwise.
  glFrontFace(GL_CW);
  glDisable(GL_BLEND);
  glDisable(GL_SCISSOR_TEST);

  if (plan.hasCamera && plan.shadowed) {
    glBindFramebuffer(GL_FRAMEBUFFER, shadowFramebuffer_);
    glViewport(0, 0, look_.shadowMapSize, look_.shadowMapSize);
    glClear(GL_DEPTH_BUFFER_BIT);
    glUniformMatrix4fv(u_.viewProj, 1, GL_FALSE, plan.shadowViewProjection.data());
    glUniform1f(u_.inflate, 0);
    glUniform1i(u_.mode, 2);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.5f, 2.0f);
    // Both faces cast: thin boards and open boxes have no back to hide behind.
    glDisable(GL_CULL_FACE);
    drawLists(plan.shadowCasters);
    glEnable(GL_CULL_FACE);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(target));
  }

  glViewport(0, 0, width, height);
  glClearColor(std::pow(look_.fogColor.x, 1 / 2.2f), std::pow(look_.fogColor.y, 1 / 2.2f),
               std::pow(look_.fogColor.z, 1 / 2.2f), 1);
  glClearStencil(0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  if (!plan.hasCamera) return;

  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D_ARRAY, patterns_);
  glActiveTexture(GL_TEXTURE1);
  glBindTexture(GL_TEXTURE_2D, shadowDepth_);
  glActiveTexture(GL_TEXTURE0);
  setCommonUniforms(plan, width, height);
  glUniformMatrix4fv(u_.viewProj, 1, GL_FALSE, plan.viewProjection.data());
  glUniform1f(u_.inflate, 0);
  glUniform1i(u_.mode, 0);
  drawLists(plan.opaque);

  // Outlines: mark the object in the stencil, then draw it grown by the width where it is not.
  // The grown copy keeps the depth test, so whatever stands in front of the object (a wall, a
  // player passing a door) hides its ring instead of being painted over in the outline colour.
  if (!plan.outlines.empty()) {
    glEnable(GL_STENCIL_TEST);
    for (std::size_t i = 0; i < plan.outlines.size(); ++i) {
      const OutlinePlan& outline = plan.outlines[i];
      const GLint ref = GLint(i % 255 + 1);
      glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
      glStencilFunc(GL_ALWAYS, ref, 0xFF);
      glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
      glDepthMask(GL_FALSE);
      glUniform1i(u_.mode, 2);
      glUniform1f(u_.inflate, 0);
      drawLists(outline.parts);
      glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
      glStencilFunc(GL_NOTEQUAL, ref, 0xFF);
      glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
      glUniform1i(u_.mode, 1);
      glUniform4f(u_.flatColor, outline.color.r, outline.color.g, outline.color.b, 1);
      glUniform1f(u_.inflate, std::max(1.0f, outline.width));
      // Every face grows along its own normal; the ones facing away make the far side's ring.
      glDisable(GL_CULL_FACE);
      drawLists(outline.parts);
      glEnable(GL_CULL_FACE);
      glDepthMask(GL_TRUE);
    }
    glDisable(GL_STENCIL_TEST);
  }
  glBindVertexArray(0);
  glUseProgram(0);
}

}  // namespace kh::client
