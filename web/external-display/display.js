// Shows the cart text handed over by the main page. A JSON cart ({items: [{name, quantity,
// price}], total}) becomes a table; any other text is shown as it is.
"use strict";

const euro = new Intl.NumberFormat("de-DE", {style: "currency", currency: "EUR"});

function asCart(text) {
  try {
    const cart = JSON.parse(text);
    if (cart && Array.isArray(cart.items)) return cart;
  } catch (error) {
    // not JSON: shown as text
  }
  return null;
}

function show(text) {
  const table = document.getElementById("items");
  const raw = document.getElementById("raw");
  document.getElementById("waiting").hidden = true;
  const cart = asCart(text);
  table.hidden = cart === null;
  raw.hidden = cart !== null;
  if (cart === null) {
    raw.textContent = text;
    return;
  }
  const body = table.tBodies[0];
  body.replaceChildren();
  for (const item of cart.items) {
    const row = body.insertRow();
    row.insertCell().textContent = String(item.name ?? "");
    const quantity = row.insertCell();
    quantity.className = "number";
    quantity.textContent = String(item.quantity ?? "");
    const price = row.insertCell();
    price.className = "number";
    price.textContent = typeof item.price === "number" ? euro.format(item.price) : String(item.price ?? "");
  }
  document.getElementById("total").textContent =
      typeof cart.total === "number" ? euro.format(cart.total) : String(cart.total ?? "");
}

window.addEventListener("vavederezoPresentationData", (event) => show(String(event.detail)));
if (typeof window.vavederezoPresentationData === "string") show(window.vavederezoPresentationData);
window.addEventListener("load", () => console.log("customer display ready"));
