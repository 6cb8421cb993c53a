// The direct batch on render threads: consecutive chunks of the planned recipes,
// one scoped thread per chunk, results put back in planned order.
#include <fmt/format.h>

#include <exception>
#include <thread>

#include "ombrix_products/direct/render.hpp"
#include "ombrix_products/error.hpp"
#include "ombrix_products/orchestrator.hpp"
#include "ombrix_products/render_window.hpp"

namespace ombrix_products::direct {

namespace {

// What one chunk's worker hands back: its (index, record) pairs, then either
// nothing, its failure text or the text of what it aborted with.
struct ChunkResult {
  std::vector<std::pair<std::size_t, DirectRenderedRecipe>> rendered;
  std::optional<std::string> failure;
  bool aborted = false;
};

void render_chunk(const std::vector<PlannedDirectRecipe>& planned, const DirectRenderInputs& inputs, std::size_t first,
                  std::size_t last, ChunkResult& out) noexcept {
  std::size_t index = first;
  try {
    for (; index < last; ++index) out.rendered.emplace_back(index, render_direct_recipe(inputs, planned[index]));
  } catch (const std::exception& e) {
    try {
      out.failure = fmt::format("failed rendering recipe '{}': {}", planned[index].recipe->slug, e.what());
    } catch (...) {
      out.aborted = true;
    }
  } catch (...) {
    out.aborted = true;  // not an error object: the worker's equivalent of an abort
  }
}

}  // namespace

std::vector<DirectRenderedRecipe> render_direct_recipes_on(const std::vector<PlannedDirectRecipe>& planned,
                                                           const DirectRenderInputs& inputs, std::size_t threads) {
  const std::size_t count = planned.size();
  threads = std::min(threads, count);
  if (threads < 2) {
    std::vector<DirectRenderedRecipe> rendered;
    rendered.reserve(count);
    for (const PlannedDirectRecipe& recipe : planned) rendered.push_back(render_direct_recipe(inputs, recipe));
    return rendered;
  }

  const std::size_t chunk = (count + threads - 1) / threads;
  const std::size_t chunks = (count + chunk - 1) / chunk;
  std::vector<ChunkResult> results(chunks);
  {
    std::vector<std::jthread> workers;
    workers.reserve(chunks);
    std::optional<std::string> start_failure;
    for (std::size_t k = 0; k < chunks; ++k) {
      const std::size_t first = k * chunk;
      const std::size_t last = std::min(first + chunk, count);
      try {
        workers.emplace_back([&planned, &inputs, first, last, &out = results[k]] {
          render_chunk(planned, inputs, first, last, out);
        });
      } catch (const std::system_error& e) {
        results[k].failure = fmt::format("failed rendering recipe '{}': {}", planned[first].recipe->slug, e.what());
        break;  // the started workers still end before the scope closes
      }
    }
  }  // every worker joined here, in start order

  std::vector<std::optional<DirectRenderedRecipe>> slots(count);
  for (ChunkResult& result : results) {
    if (result.failure) throw ProductsError::other(*result.failure);
    if (result.aborted) throw ProductsError::other("parallel direct render worker panicked");
    for (auto& [index, record] : result.rendered) slots[index] = std::move(record);
  }
  std::vector<DirectRenderedRecipe> rendered;
  rendered.reserve(count);
  for (auto& slot : slots) {
    if (!slot) throw ProductsError::other("parallel direct render worker dropped a recipe result");
    rendered.push_back(std::move(*slot));
  }
  return rendered;
}

std::vector<DirectRenderedRecipe> render_direct_recipes(const std::vector<PlannedDirectRecipe>& planned,
                                                        const DirectRenderInputs& inputs) {
  // One recipe never asks for threads.
  const std::size_t threads =
      planned.size() > 1 ? render_window_size(planned.size(), inputs.request.render_threads) : 1;
  return render_direct_recipes_on(planned, inputs, threads);
}

}  // namespace ombrix_products::direct
